#include "render/pdfpart.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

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

namespace {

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
      pdfAppendName(out.text, item.first);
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

}  // namespace

// A name's bytes as a PDF name: "/" and its characters, those outside
// the printable regular ones as #xx.
void pdfAppendName(std::string& out, const std::string& name) {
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
