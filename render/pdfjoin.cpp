#include "render/pdfjoin.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

// What the join reads of a part, as cairo 1.16 writes it:
//
//   "%PDF-1.5" ... objects "n 0 obj ... endobj", each one after the other
//   "xref\n0 <count>\n" and <count> entries "oooooooooo ggggg n \n"
//   "trailer\n<< /Size .. /Root r 0 R /Info i 0 R >>\nstartxref\n<offset>"
//
// The catalog names one flat page tree ("/Kids [ p 0 R ... ]") and, under
// "/Names", one flat table of destinations ("/Dests": "/Names [ (name)
// [p 0 R /XYZ x y z] ... ]").  cairo lists in its table some object numbers
// it reserved and then dropped, at the offset of another object: an entry
// counts only when its offset holds "n 0 obj".
//
// Objects of a part keep their order and bytes; only references ("n 0 R")
// are renumbered, outside strings, comments and stream data.  Object 1 of
// the joined file is its page tree; the catalog, destinations, outline and
// the parts' own trees are written at the end.

namespace {

constexpr size_t kEntrySize = 20;

bool isWhite(char c) { return c == 0 || strchr(" \n\r\t\f", c) != nullptr; }
bool isDelimiter(char c) { return strchr("()<>[]{}/%", c) != nullptr; }
bool isRegular(char c) { return !isWhite(c) && !isDelimiter(c); }

void write(PdfJoin& join, const std::string& bytes) {
  if (join.failed) return;
  if (!streamWrite(join.out, bytes.data(), bytes.size())) join.failed = true;
  join.offset += static_cast<int64_t>(bytes.size());
}

// The integer after key in text (key "/Root" in "/Root 12 0 R"), 0 for none.
int numberAfter(const std::string& text, const char* key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  return atoi(text.c_str() + at + strlen(key));
}

// Copies bytes [begin, end) of a part, every reference renumbered by map,
// and the data of a stream as it is.
template <typename Map>
std::string renumbered(const std::string& part, size_t begin, size_t end, Map map) {
  std::string out;
  out.reserve(end - begin + 16);
  size_t i = begin;
  while (i < end) {
    const char c = part[i];
    if (c == '%') {
      size_t stop = part.find_first_of("\r\n", i);
      stop = std::min(stop == std::string::npos ? end : stop, end);
      out.append(part, i, stop - i);
      i = stop;
    } else if (c == '(') {
      size_t j = i + 1;
      for (int depth = 1; j < end && depth > 0; ++j) {
        if (part[j] == '\\') {
          ++j;
        } else if (part[j] == '(') {
          ++depth;
        } else if (part[j] == ')') {
          --depth;
        }
      }
      j = std::min(j, end);
      out.append(part, i, j - i);
      i = j;
    } else if ((c == '<' || c == '>') && i + 1 < end && part[i + 1] == c) {
      out.append(part, i, 2);  // a dictionary's bounds
      i += 2;
    } else if (c == '<') {
      size_t stop = part.find('>', i);
      stop = std::min(stop == std::string::npos ? end : stop + 1, end);
      out.append(part, i, stop - i);
      i = stop;
    } else if (c == '/') {
      size_t j = i + 1;
      while (j < end && isRegular(part[j])) ++j;
      out.append(part, i, j - i);
      i = j;
    } else if (isRegular(c)) {
      size_t j = i;
      while (j < end && isRegular(part[j])) ++j;
      const std::string token = part.substr(i, j - i);
      if (token == "stream") {
        out.append(part, i, end - i);  // the data, "endstream" and "endobj"
        return out;
      }
      // "n 0 R": the 0 and the R as tokens of their own.
      bool reference = std::all_of(token.begin(), token.end(), ::isdigit);
      size_t after = j;
      if (reference) {
        size_t k = j;
        while (k < end && isWhite(part[k])) ++k;
        reference = k > j && k + 1 < end && part[k] == '0' && isWhite(part[k + 1]);
        k += 1;
        while (reference && k < end && isWhite(part[k])) ++k;
        reference = reference && k < end && part[k] == 'R' &&
                    (k + 1 == end || !isRegular(part[k + 1]));
        after = k + 1;
      }
      if (reference) {
        out += std::to_string(map(atoi(token.c_str()))) + " 0 R";
        i = after;
      } else {
        out += token;
        i = j;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// A PDF text string: literal when plain ASCII, else UTF-16BE in hex.
std::string textString(const std::string& utf8) {
  bool plain = true;
  for (unsigned char c : utf8) plain = plain && c >= 0x20 && c < 0x7F;
  std::string out;
  if (plain) {
    out = "(";
    for (char c : utf8) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ")";
  }
  glong units = 0;
  gunichar2* utf16 = g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr,
                                     &units, nullptr);
  out = "<FEFF";
  char hex[8];
  for (glong k = 0; utf16 && k < units; ++k) {
    snprintf(hex, sizeof hex, "%04X", utf16[k]);
    out += hex;
  }
  g_free(utf16);
  return out + ">";
}

}  // namespace

void pdfJoinBegin(PdfJoin& join, Stream* out) {
  join.out = out;
  join.objectOffsets.assign(2, 0);  // 0 is never an object; 1 is the page tree
  write(join, "%PDF-1.5\n%\xb5\xed\xae\xfb\n");
}

void pdfJoinAddPart(PdfJoin& join, const std::string& part) {
  if (join.failed) return;
  auto bad = [&join] { join.failed = true; };
  const size_t tailAt = part.rfind("startxref");
  if (tailAt == std::string::npos) return bad();
  const size_t table = strtoull(part.c_str() + tailAt + 9, nullptr, 10);
  unsigned long count = 0;
  int headLength = 0;
  if (table >= part.size() ||
      sscanf(part.c_str() + table, "xref\n0 %lu\n%n", &count, &headLength) != 1 ||
      headLength == 0 || table + headLength + count * kEntrySize > part.size()) {
    return bad();
  }
  const char* entries = part.c_str() + table + headLength;
  const std::string trailer = part.substr(table + headLength + count * kEntrySize);

  // The objects that are there, by offset.
  std::vector<std::pair<size_t, int>> objects;
  for (unsigned long n = 1; n < count; ++n) {
    const char* entry = entries + n * kEntrySize;
    if (entry[17] != 'n') continue;
    const size_t offset = strtoull(std::string(entry, 10).c_str(), nullptr, 10);
    const std::string head = std::to_string(n) + " 0 obj";
    if (offset < table && part.compare(offset, head.size(), head) == 0) {
      objects.emplace_back(offset, static_cast<int>(n));
    }
  }
  std::sort(objects.begin(), objects.end());
  std::vector<size_t> begin(count, 0), end(count, 0);
  for (size_t k = 0; k < objects.size(); ++k) {
    begin[objects[k].second] = objects[k].first;
    end[objects[k].second] = k + 1 < objects.size() ? objects[k + 1].first : table;
  }
  auto text = [&](int n) {
    return n > 0 && static_cast<unsigned long>(n) < count && end[n] > 0
               ? part.substr(begin[n], end[n] - begin[n])
               : std::string();
  };

  const int root = numberAfter(trailer, "/Root ");
  const std::string catalog = text(root);
  const int pages = numberAfter(catalog, "/Pages ");
  const int names = numberAfter(catalog, "/Names ");
  const int dests = names ? numberAfter(text(names), "/Dests ") : 0;
  const int outlines = numberAfter(catalog, "/Outlines ");
  const int info = numberAfter(trailer, "/Info ");
  if (catalog.empty() || text(pages).empty()) return bad();

  const int base = static_cast<int>(join.objectOffsets.size()) - 1;
  auto map = [&](int n) { return n == pages ? 1 : base + n; };
  join.objectOffsets.resize(join.objectOffsets.size() + count, 0);

  std::unordered_set<int> skipped = {root, pages, names, dests, outlines};
  if (join.infoObject != 0) skipped.insert(info);
  if (join.infoObject == 0 && info != 0) join.infoObject = map(info);
  for (const auto& object : objects) {
    const int n = object.second;
    if (skipped.count(n)) continue;
    join.objectOffsets[map(n)] = join.offset;
    const size_t headEnd = part.find(" 0 obj", begin[n]);
    write(join, std::to_string(map(n)) + renumbered(part, headEnd, end[n], map));
  }

  // The pages in order, the destinations with their pages renumbered.
  const std::string tree = text(pages);
  const size_t kids = tree.find("/Kids");
  const size_t kidsEnd = tree.find(']', kids);
  if (kids == std::string::npos || kidsEnd == std::string::npos) return bad();
  const std::string list = renumbered(tree, kids + 5, kidsEnd, map);
  for (size_t at = list.find_first_of("0123456789"); at != std::string::npos;
       at = list.find_first_of("0123456789", list.find('R', at))) {
    join.pages.push_back(std::to_string(atoi(list.c_str() + at)) + " 0 R");
  }
  if (dests == 0) return;
  const std::string destTable = text(dests);
  size_t at = destTable.find("/Names");
  at = at == std::string::npos ? at : destTable.find('[', at);
  if (at == std::string::npos) return bad();
  for (;;) {
    const size_t open = destTable.find('(', at);
    const size_t close = open == std::string::npos ? open : destTable.find(')', open);
    const size_t arrayOpen = close == std::string::npos ? close : destTable.find('[', close);
    const size_t arrayClose =
        arrayOpen == std::string::npos ? arrayOpen : destTable.find(']', arrayOpen);
    if (arrayClose == std::string::npos) break;
    join.dests.emplace_back(destTable.substr(open + 1, close - open - 1),
                            renumbered(destTable, arrayOpen, arrayClose + 1, map));
    at = arrayClose + 1;
  }
}

bool pdfJoinFinish(PdfJoin& join, const std::vector<PdfBookmark>& outline) {
  auto object = [&join](int n, const std::string& body) {
    join.objectOffsets[n] = join.offset;
    write(join, std::to_string(n) + " 0 obj\n" + body + "\nendobj\n");
  };
  auto add = [&join]() {
    join.objectOffsets.push_back(0);
    return static_cast<int>(join.objectOffsets.size()) - 1;
  };
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };

  std::string kids;
  for (const std::string& page : join.pages) kids += page + " ";
  object(1, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(join.pages.size()) +
                " >>");

  std::sort(join.dests.begin(), join.dests.end());
  std::string table;
  for (const auto& dest : join.dests) table += "(" + dest.first + ") " + dest.second + "\n";
  const int dests = add();
  object(dests, "<< /Names [\n" + table + "] >>");
  const int names = add();
  object(names, "<< /Dests " + ref(dests) + " >>");

  const int outlineRoot = add();
  std::vector<int> items;
  for (size_t k = 0; k < outline.size(); ++k) items.push_back(add());
  for (size_t k = 0; k < outline.size(); ++k) {
    std::string body = "<< /Title " + textString(outline[k].title) + " /Parent " +
                       ref(outlineRoot) + " /Dest " + textString(outline[k].dest);
    if (k > 0) body += " /Prev " + ref(items[k - 1]);
    if (k + 1 < outline.size()) body += " /Next " + ref(items[k + 1]);
    object(items[k], body + " >>");
  }
  std::string root = "<< /Type /Outlines";
  if (!items.empty()) {
    root += " /First " + ref(items.front()) + " /Last " + ref(items.back()) + " /Count " +
            std::to_string(items.size());
  }
  object(outlineRoot, root + " >>");

  const int catalog = add();
  object(catalog, "<< /Type /Catalog /Pages 1 0 R /Outlines " + ref(outlineRoot) + " /Names " +
                      ref(names) + " >>");

  // Numbers without an object are free, in one list from entry 0.
  const int64_t tableOffset = join.offset;
  const size_t size = join.objectOffsets.size();
  std::vector<size_t> nextFree(size, 0);
  size_t last = 0;
  for (size_t n = 1; n < size; ++n) {
    if (join.objectOffsets[n] == 0) {
      nextFree[last] = n;
      last = n;
    }
  }
  std::string xref = "xref\n0 " + std::to_string(size) + "\n";
  char entry[kEntrySize + 1];
  for (size_t n = 0; n < size; ++n) {
    if (n == 0 || join.objectOffsets[n] == 0) {
      snprintf(entry, sizeof entry, "%010zu %05d f \n", nextFree[n], n == 0 ? 65535 : 1);
    } else {
      snprintf(entry, sizeof entry, "%010lld 00000 n \n",
               static_cast<long long>(join.objectOffsets[n]));
    }
    xref += entry;
  }
  xref += "trailer\n<< /Size " + std::to_string(size) + " /Root " + ref(catalog);
  if (join.infoObject != 0) xref += " /Info " + ref(join.infoObject);
  xref += " >>\nstartxref\n" + std::to_string(tableOffset) + "\n%%EOF\n";
  write(join, xref);
  return !join.failed;
}
