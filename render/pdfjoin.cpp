#include "render/pdfjoin.h"

#include <glib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "platform/endrun.h"

// A part is read by qpdf, which finds its objects whatever the form of its
// cross-reference data.  From its pages (in the order of its page tree,
// attributes inherited from the tree pushed down to each page), its named
// destinations and its document information, every object they use is
// written once, in the order reached: values as qpdf gives them back,
// stream data as it is in the part (still compressed), its /Length
// direct.  A page's /Parent, and any reference to a node of the part's
// page tree, becomes the joined page tree; the part's catalog, tree and
// outline are left behind.  Object 1 of the joined file is its page tree;
// the catalog, destinations and outline are written at the end.
//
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

// A name's bytes as a PDF name: "/" and its characters, those outside
// the printable regular ones as #xx.
void appendName(std::string& out, const std::string& name) {
  out += '/';
  // qpdf gives a name with its "/".
  for (size_t k = name.empty() || name[0] != '/' ? 0 : 1; k < name.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(name[k]);
    if (c < 0x21 || c > 0x7E || strchr("()<>[]{}/%#", c) != nullptr) {
      char hex[4];
      snprintf(hex, sizeof hex, "#%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
}

uint64_t keyOf(QPDFObjGen og) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(og.getObj())) << 32) |
         static_cast<uint32_t>(og.getGen());
}

// Writes a part's objects out as texts, numbering them as they are reached.
struct PartWriter {
  explicit PartWriter(PdfPart& into) : part(into) {}
  PdfPart& part;
  std::unordered_map<uint64_t, int> numbers;  // the part's object → its index
  std::unordered_set<uint64_t> pageObjects;
  std::vector<QPDFObjectHandle> reached;  // by index; written up to `written`
  size_t written = 0;

  int number(QPDFObjectHandle object) {
    const uint64_t key = keyOf(object.getObjGen());
    auto found = numbers.find(key);
    if (found != numbers.end()) return found->second;
    const int n = object.isPagesObject() ? kPdfPageTree : static_cast<int>(reached.size());
    numbers.emplace(key, n);
    if (n != kPdfPageTree) reached.push_back(object);
    return n;
  }

  void value(QPDFObjectHandle object, PdfPartText& out) {
    if (object.isIndirect()) {
      if (object.isNull()) {  // a reference to no object
        out.text += "null";
      } else {
        const int n = number(object);
        out.refs.emplace_back(out.text.size(), n);
      }
      return;
    }
    direct(object, out, false);
  }

  void direct(QPDFObjectHandle object, PdfPartText& out, bool isPage) {
    switch (object.getTypeCode()) {
      case ::ot_array: {
        out.text += '[';
        bool first = true;
        for (QPDFObjectHandle item : object.aitems()) {
          if (!first) out.text += ' ';
          first = false;
          value(item, out);
        }
        out.text += ']';
        break;
      }
      case ::ot_dictionary:
        dictionary(object, out, isPage, nullptr);
        break;
      default:
        out.text += object.unparse();
        break;
    }
  }

  // A dictionary; with length, a stream's, whose /Length it is.
  void dictionary(QPDFObjectHandle object, PdfPartText& out, bool isPage, const size_t* length) {
    out.text += "<<";
    const std::string linkArea = quadBounds(object);
    for (auto item : object.ditems()) {
      if (item.second.isNull()) continue;
      if (length && item.first == "/Length") continue;
      if (item.first == "/StructParent" || item.first == "/StructParents") continue;
      if (!linkArea.empty() && item.first == "/QuadPoints") continue;
      appendName(out.text, item.first);
      out.text += ' ';
      if (isPage && item.first == "/Parent") {
        out.refs.emplace_back(out.text.size(), kPdfPageTree);
      } else if (!linkArea.empty() && item.first == "/Rect") {
        out.text += linkArea;
      } else {
        value(item.second, out);
      }
      out.text += ' ';
    }
    if (length) out.text += "/Length " + std::to_string(*length) + " ";
    out.text += ">>";
  }

  // The bounds of a link's one quadrilateral, "[x0 y0 x1 y1]" as the
  // numbers were written; "" for any other dictionary.
  static std::string quadBounds(QPDFObjectHandle object) {
    QPDFObjectHandle subtype = object.getKey("/Subtype");
    QPDFObjectHandle quad = object.getKey("/QuadPoints");
    if (!subtype.isName() || subtype.getName() != "/Link" || !quad.isArray() ||
        quad.getArrayNItems() != 8) {
      return "";
    }
    QPDFObjectHandle low[2], high[2];
    for (int k = 0; k < 8; ++k) {
      QPDFObjectHandle v = quad.getArrayItem(k);
      if (!v.isNumber()) return "";
      QPDFObjectHandle& lo = low[k % 2];
      QPDFObjectHandle& hi = high[k % 2];
      if (k < 2 || v.getNumericValue() < lo.getNumericValue()) lo = v;
      if (k < 2 || v.getNumericValue() > hi.getNumericValue()) hi = v;
    }
    return "[" + low[0].unparse() + " " + low[1].unparse() + " " + high[0].unparse() + " " +
           high[1].unparse() + "]";
  }

  // Writes every object reached and not yet written.
  void writeReached() {
    for (; written < reached.size(); ++written) {
      QPDFObjectHandle object = reached[written];
      PdfPartText out;
      if (object.isStream()) {
        std::shared_ptr<Buffer> data = object.getRawStreamData();
        const size_t length = data->getSize();
        dictionary(object.getDict(), out, false, &length);
        out.text += "\nstream\n";
        out.text.append(reinterpret_cast<const char*>(data->getBuffer()), length);
        out.text += "\nendstream";
        out.stream = true;
      } else {
        direct(object, out, pageObjects.count(keyOf(object.getObjGen())) > 0);
      }
      part.objects.push_back(std::move(out));
    }
  }
};

void readVersion(const std::string& version, int& major, int& minor) {
  int a = 0, b = 0;
  if (sscanf(version.c_str(), "%d.%d", &a, &b) == 2 &&
      (a > major || (a == major && b > minor))) {
    major = a;
    minor = b;
  }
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

PdfPart pdfJoinReadPart(const std::string& bytes, const std::string& name) {
  PdfPart part;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    pdf.processMemoryFile(name.c_str(), bytes.data(), bytes.size());
    readVersion(pdf.getPDFVersion(), part.versionMajor, part.versionMinor);
    QPDFObjectHandle root = pdf.getRoot();
    if (root.getKey("/Version").isName()) {
      readVersion(root.getKey("/Version").getName().substr(1), part.versionMajor,
                  part.versionMinor);
    }
    pdf.pushInheritedAttributesToPage();
    PartWriter writer(part);
    const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
    for (const QPDFObjectHandle& page : pages) writer.pageObjects.insert(keyOf(page.getObjGen()));
    for (const QPDFObjectHandle& page : pages) part.pages.push_back(writer.number(page));

    // The tree of named destinations, walked as it is: its names are the
    // strings' bytes, as links give them.
    QPDFObjectHandle names = root.getKey("/Names");
    if (names.isDictionary()) {
      std::vector<QPDFObjectHandle> nodes = {names.getKey("/Dests")};
      std::unordered_set<uint64_t> seen;
      while (!nodes.empty()) {
        QPDFObjectHandle node = nodes.back();
        nodes.pop_back();
        if (!node.isDictionary()) continue;
        if (node.isIndirect() && !seen.insert(keyOf(node.getObjGen())).second) continue;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
          std::vector<QPDFObjectHandle> list = kids.getArrayAsVector();
          nodes.insert(nodes.end(), list.rbegin(), list.rend());
        }
        QPDFObjectHandle pairs = node.getKey("/Names");
        if (!pairs.isArray()) continue;
        const int count = pairs.getArrayNItems();
        for (int k = 0; k + 1 < count; k += 2) {
          QPDFObjectHandle key = pairs.getArrayItem(k);
          if (!key.isString()) continue;
          PdfPartText text;
          writer.value(pairs.getArrayItem(k + 1), text);
          part.dests.emplace_back(key.getStringValue(), std::move(text));
        }
      }
    }
    // The older form: a dictionary of names in the catalog.
    QPDFObjectHandle dests = root.getKey("/Dests");
    if (dests.isDictionary()) {
      for (auto item : dests.ditems()) {
        if (item.second.isNull()) continue;
        PdfPartText text;
        writer.value(item.second, text);
        part.namedDests.emplace_back(item.first, std::move(text));
      }
    }
    writer.writeReached();

    part.infoFirst = part.objects.size();
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (info.isDictionary()) {
      if (info.isIndirect()) {
        part.info = writer.number(info);
      } else {
        part.info = static_cast<int>(writer.reached.size());
        writer.reached.push_back(info);
      }
      writer.writeReached();
    }
    if (pdf.anyWarnings()) {
      std::vector<QPDFExc> warnings = pdf.getWarnings();
      part.error = warnings.empty() ? "damaged" : warnings.front().what();
    }
  } catch (const std::bad_alloc&) {
    part.error = "out of memory";
  } catch (const std::exception& e) {
    part.error = e.what();
  } catch (...) {
    part.error = "not read";
  }
  // qpdf begins its reasons with the part's name, which the join gives.
  for (const char* after : {": ", ", "}) {
    if (part.error.rfind(name + after, 0) == 0) part.error.erase(0, name.size() + 2);
  }
  if (!part.error.empty()) {
    PdfPart failed;
    failed.error = part.error;
    return failed;
  }
  return part;
}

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

void pdfJoinAddPart(PdfJoin& join, const PdfPart& part) {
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
  for (size_t k = 0; k < count; ++k) {
    const int n = base + static_cast<int>(k);
    // What the document information alone uses comes last: the objects
    // written never refer to those left out.
    assert(refsWithin(part.objects[k], count));
    // The document information stays legible, as its own object.
    if (part.objects[k].stream || k >= part.infoFirst) {
      writeObject(join, n, filled(part.objects[k], base));
    } else {
      packObject(join, n, filled(part.objects[k], base));
    }
  }
  if (first && part.info >= 0) join.infoObject = base + part.info;
  for (int page : part.pages) {
    assert(page >= 0 && static_cast<size_t>(page) < part.infoFirst);  // written above
    join.pages.push_back(base + page);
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
  pdfJoinAddPart(join, pdfJoinReadPart(part, "the part"));
}

bool pdfJoinFinish(PdfJoin& join, const std::vector<PdfBookmark>& outline) {
  if (!join.error.empty()) return false;
  auto object = [&join](int n, const std::string& body) { packObject(join, n, body); };
  auto add = [&join]() { return addObject(join); };
  auto ref = [](int n) { return std::to_string(n) + " 0 R"; };

  std::string kids;
  for (int page : join.pages) kids += ref(page) + " ";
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
      appendName(dictionary, join.namedDests[k].first);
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
