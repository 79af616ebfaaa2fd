#include "render/pdfjoin.h"

#include <glib.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/endrun.h"

// The joined file keeps the parts' streams (contents, fonts) as they are
// and packs every other object, kObjectsPerStream at a time, into
// compressed object streams, with a cross-reference stream at its end: a
// book's many small objects (its pages, links and outline entries) take a
// tenth of the room they would as text.  The parts' marks of their
// structure trees (/StructParent, /StructParents), which are left behind,
// are dropped, and a link's area is given once, as its /Rect, to the
// precision of its /QuadPoints.

namespace {

void write(PdfJoin& join, const char* bytes, size_t size) {
  if (join.failed) return;
  if (!streamWrite(join.out, bytes, size)) join.failed = true;
  join.offset += static_cast<int64_t>(size);
}

void write(PdfJoin& join, const std::string& bytes) { write(join, bytes.data(), bytes.size()); }

// A new object number.
int addObject(PdfJoin& join) {
  join.xref.emplace_back();
  return static_cast<int>(join.xref.size()) - 1;
}

std::string compressed(const std::string& bytes) {
  Pl_Buffer buffer("compressed");
  Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  flate.finish();
  std::unique_ptr<Buffer> data(buffer.getBuffer());
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Writes object n at the file's end.
void writeObject(PdfJoin& join, int n, const std::string& body) {
  join.xref[n].offset = join.offset;
  write(join, std::to_string(n) + " 0 obj\n" + body + "\nendobj\n");
}

// Writes object n, a stream whose data stays in the part's file, at the
// file's end.
void writeStreamObject(PdfJoin& join, int n, const std::string& head, const PdfPart& part,
                       const PdfPartText& object) {
  join.xref[n].offset = join.offset;
  write(join, std::to_string(n) + " 0 obj\n" + head);
  char buffer[1 << 16];
  const int fd = fileno(part.source.get());
  for (size_t done = 0; done < object.dataSize;) {
    const size_t want = std::min(sizeof buffer, object.dataSize - done);
    const ssize_t got = pread(fd, buffer, want, object.dataAt + static_cast<int64_t>(done));
    if (got <= 0) {
      if (join.error.empty()) join.error = "part " + std::to_string(join.parts) + ": not read";
      return;
    }
    write(join, buffer, static_cast<size_t>(got));
    done += static_cast<size_t>(got);
  }
  write(join, "\nendstream\nendobj\n");
}

// Writes the objects packed so far as one object stream.
void writePacked(PdfJoin& join) {
  if (join.packedCount == 0) return;
  const int n = addObject(join);
  for (int k = 0; k < join.packedCount; ++k) join.xref[join.packedObjects[k]].stream = n;
  const std::string data = compressed(join.packedIndex + join.packed);
  writeObject(join, n,
              "<< /Type /ObjStm /N " + std::to_string(join.packedCount) + " /First " +
                  std::to_string(join.packedIndex.size()) + " /Filter /FlateDecode /Length " +
                  std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  join.packed.clear();
  join.packedIndex.clear();
  join.packedObjects.clear();
  join.packedCount = 0;
}

// Object n, not a stream, into the object stream being filled.
void packObject(PdfJoin& join, int n, const std::string& body) {
  join.xref[n].index = join.packedCount++;
  join.packedObjects.push_back(n);
  join.packedIndex += std::to_string(n) + " " + std::to_string(join.packed.size()) + " ";
  join.packed += body;
  join.packed += '\n';
  if (join.packedCount == kObjectsPerStream) writePacked(join);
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

// A number as cairo writes it: six decimals at most (more for a small
// one), without trailing zeros.
std::string pdfNumber(double d) {
  if (d == 0.0) d = 0.0;  // never "-0"
  char text[64];
  if (std::fabs(d) >= 0.1) {
    snprintf(text, sizeof text, "%f", d);
  } else {
    snprintf(text, sizeof text, "%.18f", d);
    const char* p = text + (text[0] == '-' ? 1 : 0);
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') ++p;
    int zeros = 0;
    while (*p++ == '0') ++zeros;
    if (zeros + 6 < 18) snprintf(text, sizeof text, "%.*f", zeros + 6, d);
  }
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

// A link annotation, as the join writes one read from a part.
std::string linkText(const PdfLink& link) {
  return "<</Type /Annot /Subtype /Link /Rect [" + pdfNumber(link.left) + " " +
         pdfNumber(link.bottom) + " " + pdfNumber(link.right) + " " + pdfNumber(link.top) +
         "] /Dest " + textString(link.dest) + " /BS <</W 0 >> >>";
}

// Every reference of piece is to one of the first count objects of its
// part, or to the page tree.
[[maybe_unused]] bool refsWithin(const PdfPartText& piece, size_t count) {
  return std::all_of(piece.refs.begin(), piece.refs.end(), [count](const auto& ref) {
    return ref.second == kPdfPageTree ||
           (ref.second >= 0 && static_cast<size_t>(ref.second) < count);
  });
}

// A part's text with its references filled in: the part's object k is
// object base + k of the joined file.
std::string filled(const PdfPartText& piece, int base) {
  std::string out;
  out.reserve(piece.text.size() + 8 * piece.refs.size());
  size_t from = 0;
  for (const auto& ref : piece.refs) {
    assert(ref.first >= from && ref.first <= piece.text.size());  // in order, inside the text
    out.append(piece.text, from, ref.first - from);
    out += std::to_string(ref.second == kPdfPageTree ? 1 : base + ref.second) + " 0 R";
    from = ref.first;
  }
  out.append(piece.text, from, std::string::npos);
  return out;
}

// A PDF of one empty page.
std::string smallPdf() {
  const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>"};
  std::string pdf = "%PDF-1.5\n";
  std::string xref = "xref\n0 4\n0000000000 65535 f \n";
  for (size_t k = 0; k < std::size(objects); ++k) {
    char entry[24];
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
    xref += entry;
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const size_t table = pdf.size();
  return pdf + xref + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" +
         std::to_string(table) + "\n%%EOF\n";
}

}  // namespace

void pdfJoinBegin(PdfJoin& join, Stream* out) {
  // qpdf sets up some of its state (its logger, its table of coverage
  // cases) on first use without a lock: reading a small PDF here, on the
  // caller's thread, does it before the workers read parts at once.
  [[maybe_unused]] const PdfPart warmUp = pdfJoinReadPart(smallPdf(), "the part");
  assert(warmUp.error.empty() && warmUp.pages.size() == 1);
  join.out = out;
  join.xref.assign(2, {});  // 0 is never an object; 1 is the page tree
  write(join, "%PDF-1.5\n%\xb5\xed\xae\xfb\n");
}

void pdfJoinAddPart(PdfJoin& join, const PdfPart& part, const std::vector<int>& places,
                    const std::vector<std::vector<PdfLink>>& links) {
  ++join.parts;
  if (join.failed || !join.error.empty()) return;
  if (!part.error.empty()) {
    join.error = "part " + std::to_string(join.parts) + ": " + part.error;
    return;
  }
  const bool first = join.infoObject == 0;
  const size_t count = first ? part.objects.size() : part.infoFirst;
  const int base = static_cast<int>(join.xref.size());
  join.xref.resize(join.xref.size() + count);
  // The links given, each an object of its own, and the pages' lists of
  // them, by the page's object.
  assert(links.empty() || links.size() == part.pages.size());
  std::unordered_map<int, std::string> annots;
  for (size_t k = 0; k < links.size(); ++k) {
    if (links[k].empty()) continue;
    std::string list = "/Annots [";
    for (const PdfLink& link : links[k]) {
      const int n = addObject(join);
      packObject(join, n, linkText(link));
      list += std::to_string(n) + " 0 R ";
    }
    list.back() = ']';
    annots.emplace(part.pages[k], list + " ");
  }
  for (size_t k = 0; k < count; ++k) {
    const int n = base + static_cast<int>(k);
    if (auto page = annots.find(static_cast<int>(k)); page != annots.end()) {
      std::string text = filled(part.objects[k], base);
      assert(text.size() >= 2 && text.compare(text.size() - 2, 2, ">>") == 0);
      text.insert(text.size() - 2, page->second);
      packObject(join, n, text);
      continue;
    }
    // What the document information alone uses comes last: the objects
    // written never refer to those left out.
    assert(refsWithin(part.objects[k], count));
    // The document information stays legible, as its own object.
    if (part.objects[k].dataAt >= 0) {
      assert(part.source);
      writeStreamObject(join, n, filled(part.objects[k], base), part, part.objects[k]);
    } else if (part.objects[k].stream || k >= part.infoFirst) {
      writeObject(join, n, filled(part.objects[k], base));
    } else {
      packObject(join, n, filled(part.objects[k], base));
    }
  }
  if (first && part.info >= 0) join.infoObject = base + part.info;
  assert(places.empty() || places.size() == part.pages.size());
  for (size_t k = 0; k < part.pages.size(); ++k) {
    const int page = part.pages[k];
    assert(page >= 0 && static_cast<size_t>(page) < part.infoFirst);  // written above
    if (places.empty()) {
      join.pages.push_back(base + page);
      continue;
    }
    const size_t place = static_cast<size_t>(places[k]);
    if (join.pages.size() <= place) join.pages.resize(place + 1, 0);
    assert(join.pages[place] == 0);  // each place filled once
    join.pages[place] = base + page;
  }
  for (const auto& dest : part.dests) {
    join.dests.emplace_back(dest.first, filled(dest.second, base));
  }
  for (const auto& dest : part.namedDests) {
    join.namedDests.emplace_back(dest.first, filled(dest.second, base));
  }
  if (part.versionMajor > join.versionMajor ||
      (part.versionMajor == join.versionMajor && part.versionMinor > join.versionMinor)) {
    join.versionMajor = part.versionMajor;
    join.versionMinor = part.versionMinor;
  }
}

void pdfJoinAddPart(PdfJoin& join, const std::string& part) {
  if (join.failed || !join.error.empty()) {
    ++join.parts;
    return;
  }
  FILE* file = tmpfile();
  if (!file || fwrite(part.data(), 1, part.size(), file) != part.size() || fflush(file) != 0) {
    if (file) fclose(file);
    pdfJoinAddPart(join, pdfJoinReadPart(part, "the part"));
    return;
  }
  pdfJoinAddPart(join, pdfJoinReadPartFile(file, "the part"));
}

bool pdfJoinFinish(PdfJoin& join, const std::vector<PdfBookmark>& outline) {
  // A part left out (a write failed in it) leaves pages without a place.
  if (join.failed || !join.error.empty()) return false;
  auto object = [&join](int n, const std::string& body) { packObject(join, n, body); };
  auto add = [&join]() { return addObject(join); };
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };

  std::string kids;
  for (int page : join.pages) {
    assert(page != 0);  // every place filled
    kids += ref(page) + " ";
  }
  object(1, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(join.pages.size()) +
                " >>");

  // One flat table, sorted by name; a name given twice keeps its first.
  std::stable_sort(join.dests.begin(), join.dests.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string table;
  for (size_t k = 0; k < join.dests.size(); ++k) {
    if (k > 0 && join.dests[k].first == join.dests[k - 1].first) continue;
    table += QPDFObjectHandle::newString(join.dests[k].first).unparse() + " " +
             join.dests[k].second + "\n";
  }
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

  std::string namedDests;
  if (!join.namedDests.empty()) {
    std::stable_sort(join.namedDests.begin(), join.namedDests.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string dictionary = "<<";
    for (size_t k = 0; k < join.namedDests.size(); ++k) {
      if (k > 0 && join.namedDests[k].first == join.namedDests[k - 1].first) continue;
      pdfAppendName(dictionary, join.namedDests[k].first);
      dictionary += " " + join.namedDests[k].second + "\n";
    }
    const int n = add();
    object(n, dictionary + ">>");
    namedDests = " /Dests " + ref(n);
  }

  const int catalog = add();
  std::string version;
  if (join.versionMajor != 1 || join.versionMinor != 5) {
    version = " /Version /" + std::to_string(join.versionMajor) + "." +
              std::to_string(join.versionMinor);
  }
  object(catalog, "<< /Type /Catalog /Pages 1 0 R /Outlines " + ref(outlineRoot) + " /Names " +
                      ref(names) + namedDests + version + " >>");

  writePacked(join);

  // The cross-reference stream, an entry of 1 + 5 + 2 bytes an object:
  // free (0, the next free number, the next generation), written at an
  // offset (1, offset, 0) or packed (2, its object stream, its index
  // there).  Numbers
  // without an object are free, in one list from entry 0.
  const int xrefObject = addObject(join);
  join.xref[xrefObject].offset = join.offset;
  const size_t size = join.xref.size();
  std::vector<size_t> nextFree(size, 0);
  size_t last = 0;
  for (size_t n = 1; n < size; ++n) {
    if (join.xref[n].offset == 0 && join.xref[n].stream == 0) {
      nextFree[last] = n;
      last = n;
    }
  }
  std::string entries;
  entries.reserve(size * 8);
  auto field = [&entries](uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) entries += static_cast<char>(value >> (8 * k) & 0xFF);
  };
  auto entry = [&field](uint64_t type, uint64_t second, uint64_t third) {
    field(type, 1);
    field(second, 5);
    field(third, 2);
  };
  for (size_t n = 0; n < size; ++n) {
    const PdfXrefEntry& e = join.xref[n];
    if (e.stream != 0) {
      entry(2, static_cast<uint64_t>(e.stream), static_cast<uint64_t>(e.index));
    } else if (n != 0 && e.offset != 0) {
      entry(1, static_cast<uint64_t>(e.offset), 0);
    } else {
      entry(0, nextFree[n], n == 0 ? 0xFFFF : 1);
    }
  }
  const std::string data = compressed(entries);
  std::string trailer = "<< /Type /XRef /Size " + std::to_string(size) + " /W [1 5 2] /Root " +
                        ref(catalog);
  if (join.infoObject != 0) trailer += " /Info " + ref(join.infoObject);
  trailer += " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
             data + "\nendstream";
  const int64_t xrefOffset = join.offset;
  writeObject(join, xrefObject, trailer);
  write(join, "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n");
  return !join.failed;
}

void pdfJoinFailure(const std::string& name, const std::string& why) {
  fprintf(stderr, "Unable to join the chart book %s: %s\n", name.c_str(), why.c_str());
  endRun(255);
}
