#include "render/pdfjoin.h"

#include <glib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// --- Reading a part as cairo writes it -------------------------------------
//
// cairo writes a PDF as a classic file: every object at an offset that the
// cross-reference table at its end gives, the pages in one tree, the named
// destinations in a name tree, the lengths of streams as objects of their
// own.  Such a part is read here without qpdf: each object reached is read
// from its offset, parsed and written out as text, as PartWriter writes
// it, its stream's data left in the file.  Anything else (another form of
// cross-reference data, attributes a page inherits, a value not parsed
// here) is a part for qpdf, read whole.

// Not a part of the form read here.
struct OtherForm {};

// A value of an object, parsed.
struct Value {
  enum Kind : uint8_t { Atom, Ref, Array, Dict } kind = Atom;
  std::string atom;  // a number, name, string or keyword as written
  int ref = 0;
  std::vector<Value> items;  // a dictionary's: key, value, key, value...

  const Value* get(const char* key) const {
    if (kind != Dict) return nullptr;
    for (size_t k = 0; k + 1 < items.size(); k += 2) {
      if (items[k].atom == key) return &items[k + 1];
    }
    return nullptr;
  }
  bool isName(const char* name) const { return kind == Atom && atom == name; }
};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }
bool isDelimiter(char c) { return isSpace(c) || strchr("()<>[]{}/%", c) != nullptr; }

bool isInteger(const std::string& atom) {
  if (atom.empty()) return false;
  for (char c : atom) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct Parser {
  const char* p;
  const char* end;

  void skip() {
    while (p < end) {
      if (isSpace(*p)) {
        ++p;
      } else if (*p == '%') {
        while (p < end && *p != '\n' && *p != '\r') ++p;
      } else {
        break;
      }
    }
  }

  std::string token() {
    const char* from = p;
    while (p < end && !isDelimiter(*p)) ++p;
    if (p == from) throw OtherForm{};
    return std::string(from, p);
  }

  bool keyword(const char* word) {
    skip();
    const size_t n = strlen(word);
    if (static_cast<size_t>(end - p) < n || memcmp(p, word, n) != 0) return false;
    if (static_cast<size_t>(end - p) > n && !isDelimiter(p[n])) return false;
    p += n;
    return true;
  }

  Value value() {
    skip();
    if (p >= end) throw OtherForm{};
    Value v;
    if (*p == '<' && p + 1 < end && p[1] == '<') {
      v.kind = Value::Dict;
      p += 2;
      for (;;) {
        skip();
        if (p + 1 < end && p[0] == '>' && p[1] == '>') break;
        if (p >= end || *p != '/') throw OtherForm{};
        Value key;
        key.atom = name();
        v.items.push_back(std::move(key));
        v.items.push_back(value());
      }
      p += 2;
    } else if (*p == '[') {
      v.kind = Value::Array;
      ++p;
      for (;;) {
        skip();
        if (p < end && *p == ']') break;
        v.items.push_back(value());
      }
      ++p;
    } else if (*p == '(') {
      const char* from = p++;
      for (int depth = 1; depth > 0;) {
        if (p >= end) throw OtherForm{};
        const char c = *p++;
        if (c == '\\') {
          if (p >= end) throw OtherForm{};
          ++p;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          --depth;
        }
      }
      v.atom.assign(from, p);
    } else if (*p == '<') {
      const char* from = p;
      while (p < end && *p != '>') ++p;
      if (p >= end) throw OtherForm{};
      v.atom.assign(from, ++p);
    } else if (*p == '/') {
      v.atom = name();
    } else if (isDelimiter(*p)) {
      throw OtherForm{};
    } else {
      v.atom = token();
      // "N G R": a reference.
      if (isInteger(v.atom)) {
        const char* at = p;
        skip();
        if (p < end && !isDelimiter(*p)) {
          const std::string generation = token();
          if (isInteger(generation) && keyword("R")) {
            if (generation != "0" || v.atom.size() > 9) throw OtherForm{};
            v.kind = Value::Ref;
            v.ref = atoi(v.atom.c_str());
            v.atom.clear();
            return v;
          }
        }
        p = at;
      }
    }
    return v;
  }

  std::string name() {
    const char* from = p++;
    while (p < end && !isDelimiter(*p)) {
      if (*p == '#') throw OtherForm{};  // a name with escapes: qpdf's
      ++p;
    }
    return std::string(from, p);
  }
};

// A literal or hex string's bytes.
std::string stringBytes(const std::string& atom) {
  std::string out;
  if (atom.size() < 2) throw OtherForm{};
  if (atom[0] == '<') {
    int digit = -1;
    for (size_t k = 1; k + 1 < atom.size(); ++k) {
      const char c = atom[k];
      if (isSpace(c)) continue;
      if (!isxdigit(static_cast<unsigned char>(c))) throw OtherForm{};
      const int d = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
      if (digit < 0) {
        digit = d;
      } else {
        out += static_cast<char>(digit * 16 + d);
        digit = -1;
      }
    }
    if (digit >= 0) out += static_cast<char>(digit * 16);
    return out;
  }
  if (atom[0] != '(') throw OtherForm{};
  for (size_t k = 1; k + 1 < atom.size(); ++k) {
    char c = atom[k];
    if (c == '\r') {  // an end of line in a string is a newline
      if (k + 2 < atom.size() && atom[k + 1] == '\n') ++k;
      out += '\n';
      continue;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    c = atom[++k];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case '\r':
        if (k + 2 < atom.size() && atom[k + 1] == '\n') ++k;
        break;
      case '\n':
        break;
      default:
        if (c >= '0' && c <= '7') {
          int code = c - '0';
          for (int n = 1; n < 3 && k + 2 < atom.size() && atom[k + 1] >= '0' && atom[k + 1] <= '7';
               ++n) {
            code = code * 8 + (atom[++k] - '0');
          }
          out += static_cast<char>(code);
        } else {
          out += c;
        }
    }
  }
  return out;
}

// An object as read from the file: its value, and a stream's data.
struct FileObject {
  Value value;
  bool stream = false;
  int64_t dataAt = 0;
  size_t dataSize = 0;
};

struct FileReader {
  explicit FileReader(FILE* file) : fd(fileno(file)) {}
  int fd;
  int64_t size = 0;
  std::unordered_map<int, int64_t> offsets;  // object → its offset
  std::vector<int64_t> starts;               // every object's offset and the table's, sorted
  Value trailer;
  std::unordered_set<int> pagesNodes;

  std::string read(int64_t at, size_t length) {
    std::string bytes(length, '\0');
    size_t done = 0;
    while (done < length) {
      const ssize_t n = pread(fd, bytes.data() + done, length - done, at + done);
      if (n <= 0) throw OtherForm{};
      done += static_cast<size_t>(n);
    }
    return bytes;
  }

  void readTable() {
    struct stat st;
    if (fstat(fd, &st) != 0) throw OtherForm{};
    size = st.st_size;
    if (size < 32) throw OtherForm{};
    const size_t tail = static_cast<size_t>(std::min<int64_t>(size, 256));
    const std::string end = read(size - static_cast<int64_t>(tail), tail);
    const size_t key = end.rfind("startxref");
    if (key == std::string::npos) throw OtherForm{};
    const int64_t table = strtoll(end.c_str() + key + 9, nullptr, 10);
    if (table <= 0 || table >= size) throw OtherForm{};
    const std::string bytes = read(table, static_cast<size_t>(size - table));
    Parser in{bytes.data(), bytes.data() + bytes.size()};
    if (!in.keyword("xref")) throw OtherForm{};
    for (;;) {
      in.skip();
      if (in.keyword("trailer")) break;
      const std::string first = in.token();
      in.skip();
      const std::string count = in.token();
      if (!isInteger(first) || !isInteger(count) || first.size() > 9 || count.size() > 9) {
        throw OtherForm{};
      }
      const int from = atoi(first.c_str());
      for (int k = 0, n = atoi(count.c_str()); k < n; ++k) {
        in.skip();
        const std::string offset = in.token();
        in.skip();
        const std::string generation = in.token();
        in.skip();
        const std::string kind = in.token();
        if (!isInteger(offset) || !isInteger(generation)) throw OtherForm{};
        if (kind == "f") continue;
        if (kind != "n" || atoi(generation.c_str()) != 0) throw OtherForm{};
        const int64_t at = strtoll(offset.c_str(), nullptr, 10);
        if (at <= 0 || at >= table) throw OtherForm{};
        offsets[from + k] = at;
        starts.push_back(at);
      }
    }
    trailer = in.value();
    if (trailer.kind != Value::Dict || trailer.get("/Prev") || trailer.get("/Encrypt") ||
        trailer.get("/XRefStm")) {
      throw OtherForm{};
    }
    starts.push_back(table);
    std::sort(starts.begin(), starts.end());
  }

  FileObject object(int number) {
    auto found = offsets.find(number);
    if (found == offsets.end()) throw OtherForm{};
    const int64_t at = found->second;
    const int64_t next = *std::upper_bound(starts.begin(), starts.end(), at);
    const std::string bytes = read(at, static_cast<size_t>(next - at));
    Parser in{bytes.data(), bytes.data() + bytes.size()};
    in.skip();
    if (in.token() != std::to_string(number)) throw OtherForm{};
    in.skip();
    if (in.token() != "0" || !in.keyword("obj")) throw OtherForm{};
    FileObject o;
    o.value = in.value();
    if (in.keyword("stream")) {
      if (o.value.kind != Value::Dict) throw OtherForm{};
      if (in.p < in.end && *in.p == '\r') ++in.p;
      if (in.p >= in.end || *in.p != '\n') throw OtherForm{};
      ++in.p;
      const Value* length = o.value.get("/Length");
      if (!length) throw OtherForm{};
      Value resolved = length->kind == Value::Ref ? object(length->ref).value : *length;
      if (resolved.kind != Value::Atom || !isInteger(resolved.atom) || resolved.atom.size() > 12) {
        throw OtherForm{};
      }
      o.stream = true;
      o.dataSize = static_cast<size_t>(strtoll(resolved.atom.c_str(), nullptr, 10));
      const size_t from = static_cast<size_t>(in.p - bytes.data());
      if (from + o.dataSize > bytes.size()) throw OtherForm{};
      o.dataAt = at + static_cast<int64_t>(from);
      in.p += o.dataSize;
      if (!in.keyword("endstream")) throw OtherForm{};
    }
    if (!in.keyword("endobj")) throw OtherForm{};
    return o;
  }

  // The value, a reference followed.
  Value resolve(const Value& v) { return v.kind == Value::Ref ? object(v.ref).value : v; }
};

// Writes a part's objects out as texts, as PartWriter does.
struct FileWriter {
  FileWriter(FileReader& reader, PdfPart& into) : in(reader), part(into) {}
  FileReader& in;
  PdfPart& part;
  std::unordered_map<int, int> numbers;  // the file's object → its index
  std::vector<int> reached;
  size_t written = 0;

  int number(int object) {
    if (in.pagesNodes.count(object)) return kPdfPageTree;
    auto found = numbers.find(object);
    if (found != numbers.end()) return found->second;
    if (!in.offsets.count(object)) throw OtherForm{};  // a reference to no object: qpdf's
    const int n = static_cast<int>(reached.size());
    numbers.emplace(object, n);
    reached.push_back(object);
    return n;
  }

  void value(const Value& v, PdfPartText& out) {
    switch (v.kind) {
      case Value::Atom:
        out.text += v.atom;
        break;
      case Value::Ref:
        out.refs.emplace_back(out.text.size(), number(v.ref));
        break;
      case Value::Array: {
        out.text += '[';
        for (size_t k = 0; k < v.items.size(); ++k) {
          if (k) out.text += ' ';
          value(v.items[k], out);
        }
        out.text += ']';
        break;
      }
      case Value::Dict:
        dictionary(v, out, nullptr);
        break;
    }
  }

  // The bounds of a link's one quadrilateral, as quadBounds gives them.
  static std::string linkArea(const Value& dict) {
    const Value* subtype = dict.get("/Subtype");
    const Value* quad = dict.get("/QuadPoints");
    if (!subtype || !subtype->isName("/Link") || !quad || quad->kind != Value::Array ||
        quad->items.size() != 8) {
      return "";
    }
    const Value* low[2] = {nullptr, nullptr};
    const Value* high[2] = {nullptr, nullptr};
    double lowValue[2] = {0, 0}, highValue[2] = {0, 0};
    for (int k = 0; k < 8; ++k) {
      const Value& v = quad->items[k];
      char* end = nullptr;
      const double x = v.kind == Value::Atom ? strtod(v.atom.c_str(), &end) : 0;
      if (v.kind != Value::Atom || v.atom.empty() || *end != '\0') return "";
      if (k < 2 || x < lowValue[k % 2]) low[k % 2] = &v, lowValue[k % 2] = x;
      if (k < 2 || x > highValue[k % 2]) high[k % 2] = &v, highValue[k % 2] = x;
    }
    return "[" + low[0]->atom + " " + low[1]->atom + " " + high[0]->atom + " " + high[1]->atom +
           "]";
  }

  // A dictionary; with length, a stream's, whose /Length it is.
  void dictionary(const Value& dict, PdfPartText& out, const size_t* length) {
    out.text += "<<";
    const std::string area = linkArea(dict);
    // In the order of their keys, as qpdf gives a dictionary.
    std::vector<size_t> order;
    for (size_t k = 0; k + 1 < dict.items.size(); k += 2) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&dict](size_t a, size_t b) {
      return dict.items[a].atom < dict.items[b].atom;
    });
    for (size_t k : order) {
      const std::string& key = dict.items[k].atom;
      const Value& v = dict.items[k + 1];
      if (v.isName("null")) continue;
      if (length && key == "/Length") continue;
      if (key == "/StructParent" || key == "/StructParents") continue;
      if (!area.empty() && key == "/QuadPoints") continue;
      out.text += key;
      out.text += ' ';
      if (!area.empty() && key == "/Rect") {
        out.text += area;
      } else {
        value(v, out);
      }
      out.text += ' ';
    }
    if (length) out.text += "/Length " + std::to_string(*length) + " ";
    out.text += ">>";
  }

  void writeReached() {
    for (; written < reached.size(); ++written) {
      FileObject o = in.object(reached[written]);
      PdfPartText out;
      if (o.stream) {
        dictionary(o.value, out, &o.dataSize);
        out.text += "\nstream\n";
        out.stream = true;
        out.dataAt = o.dataAt;
        out.dataSize = o.dataSize;
      } else {
        value(o.value, out);
      }
      part.objects.push_back(std::move(out));
    }
  }
};

// Finds the pages in the tree under node, in order, and the tree's nodes.
void findPages(FileReader& in, int node, std::vector<int>& pages, int depth) {
  if (depth > 32 || !in.pagesNodes.insert(node).second) throw OtherForm{};
  const Value tree = in.object(node).value;
  for (size_t k = 0; k + 1 < tree.items.size(); k += 2) {
    const std::string& key = tree.items[k].atom;
    // Attributes pages inherit: qpdf's to push down.
    if (key != "/Type" && key != "/Kids" && key != "/Count" && key != "/Parent") throw OtherForm{};
  }
  const Value* kids = tree.get("/Kids");
  if (!kids || kids->kind != Value::Array) throw OtherForm{};
  for (const Value& kid : kids->items) {
    if (kid.kind != Value::Ref) throw OtherForm{};
    const Value child = in.object(kid.ref).value;
    const Value* type = child.get("/Type");
    if (!type) throw OtherForm{};
    if (type->isName("/Pages")) {
      findPages(in, kid.ref, pages, depth + 1);
    } else if (type->isName("/Page")) {
      pages.push_back(kid.ref);
    } else {
      throw OtherForm{};
    }
  }
}

// The part in file read as cairo writes it; throws OtherForm for any other.
PdfPart readFilePart(FILE* file) {
  FileReader in(file);
  in.readTable();
  PdfPart part;
  const std::string head = in.read(0, 16);
  if (head.rfind("%PDF-", 0) != 0) throw OtherForm{};
  readVersion(head.substr(5), part.versionMajor, part.versionMinor);
  const Value* rootRef = in.trailer.get("/Root");
  if (!rootRef || rootRef->kind != Value::Ref) throw OtherForm{};
  const Value root = in.object(rootRef->ref).value;
  if (root.get("/Dests")) throw OtherForm{};  // the older form: qpdf's
  if (const Value* version = root.get("/Version")) {
    if (version->kind != Value::Atom || version->atom.size() < 2) throw OtherForm{};
    readVersion(version->atom.substr(1), part.versionMajor, part.versionMinor);
  }
  const Value* tree = root.get("/Pages");
  if (!tree || tree->kind != Value::Ref) throw OtherForm{};
  std::vector<int> pages;
  findPages(in, tree->ref, pages, 0);

  FileWriter writer(in, part);
  for (int page : pages) {
    if (writer.numbers.count(page)) throw OtherForm{};  // a page twice
    part.pages.push_back(writer.number(page));
  }
  if (const Value* names = root.get("/Names")) {
    const Value dict = in.resolve(*names);
    if (const Value* dests = dict.get("/Dests")) {
      std::vector<Value> nodes = {in.resolve(*dests)};
      std::unordered_set<int> seen;
      while (!nodes.empty()) {
        const Value node = std::move(nodes.back());
        nodes.pop_back();
        if (node.kind != Value::Dict) continue;
        if (const Value* kids = node.get("/Kids"); kids && kids->kind == Value::Array) {
          for (auto kid = kids->items.rbegin(); kid != kids->items.rend(); ++kid) {
            if (kid->kind == Value::Ref && !seen.insert(kid->ref).second) continue;
            nodes.push_back(in.resolve(*kid));
          }
        }
        const Value* pairs = node.get("/Names");
        if (!pairs || pairs->kind != Value::Array) continue;
        for (size_t k = 0; k + 1 < pairs->items.size(); k += 2) {
          const Value& key = pairs->items[k];
          if (key.kind != Value::Atom || (key.atom[0] != '(' && key.atom[0] != '<')) continue;
          PdfPartText text;
          writer.value(pairs->items[k + 1], text);
          part.dests.emplace_back(stringBytes(key.atom), std::move(text));
        }
      }
    }
  }
  writer.writeReached();

  part.infoFirst = part.objects.size();
  if (const Value* info = in.trailer.get("/Info")) {
    if (info->kind != Value::Ref) throw OtherForm{};
    part.info = writer.number(info->ref);
    writer.writeReached();
  }
  return part;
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

PdfPart pdfJoinReadPartFile(FILE* file, const std::string& name) {
  std::shared_ptr<FILE> owned(file, fclose);
  try {
    PdfPart part = readFilePart(file);
    part.source = std::move(owned);
    return part;
  } catch (const OtherForm&) {
  } catch (const std::bad_alloc&) {
    PdfPart failed;
    failed.error = "out of memory";
    return failed;
  }
  std::string bytes;
  char buffer[1 << 16];
  size_t got;
  rewind(file);
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  return pdfJoinReadPart(bytes, name);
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
