// Reading a PDF book back with qpdf and poppler's tools.
#include "support/pdf_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "support/test_support.h"

namespace {

// A JSON value, as much of JSON as qpdf writes.
struct Json {
  // A Bool keeps its value in number, as 1 or 0; a null leaves the other fields at their defaults.
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;
  // A missing key gives one shared Null value instead of throwing or inserting, so a chained
  // lookup such as node["/Kids"].items ends in an empty list.
  const Json& operator[](const std::string& key) const {
    static const Json none;
    auto it = members.find(key);
    return it == members.end() ? none : it->second;
  }
};

// Recursive descent over s, which is held by reference and must outlive the reader. The methods
// share the cursor `at` and leave it just past what they read.
struct JsonReader {
  const std::string& s;
  size_t at = 0;
  void blanks() {
    while (at < s.size() && isspace(static_cast<unsigned char>(s[at]))) ++at;
  }
  // The lead byte carries the length and the high bits, the later bytes six bits apiece: U+00E9
  // becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
  static void putUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  std::string string() {
    std::string out;
    ++at;  // the opening quote
    while (at < s.size() && s[at] != '"') {
      char c = s[at++];
      if (c != '\\') {
        out += c;
        continue;
      }
      char e = s[at++];
      if (e == 'u') {
        unsigned code = std::stoul(s.substr(at, 4), nullptr, 16);
        at += 4;
        // A character past 16 bits comes as two escapes: D83D and DE00 give 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600. The 6 skips the backslash, the u and four digits of the second.
        if (code >= 0xD800 && code < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
          unsigned low = std::stoul(s.substr(at + 2, 4), nullptr, 16);
          at += 6;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        putUtf8(out, code);
      } else {
        // An escaped quote, backslash or slash stands for itself.
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b'
               : e == 'f' ? '\f' : e;
      }
    }
    ++at;  // the closing quote
    return out;
  }
  Json value() {
    blanks();
    Json v;
    // at() throws when the text ends too early, where [] would read on.
    char c = s.at(at);
    if (c == '{') {
      v.kind = Json::Object;
      ++at;
      for (blanks(); s.at(at) != '}'; blanks()) {
        std::string key = string();
        blanks();
        ++at;  // ':'
        v.members[key] = value();
        blanks();
        if (s.at(at) == ',') ++at;
      }
      ++at;
    } else if (c == '[') {
      v.kind = Json::Array;
      ++at;
      for (blanks(); s.at(at) != ']'; blanks()) {
        v.items.push_back(value());
        blanks();
        if (s.at(at) == ',') ++at;
      }
      ++at;
    } else if (c == '"') {
      v.kind = Json::String;
      v.text = string();
    } else if (s.compare(at, 4, "null") == 0) {
      at += 4;
    } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
      v.kind = Json::Bool;
      v.number = c == 't';
      at += c == 't' ? 4 : 5;
    } else {
      v.kind = Json::Number;
      size_t used = 0;
      // stod stops at the first character outside the number and reports the length in used; the
      // limit of 32 avoids copying the rest of the text.
      v.number = std::stod(s.substr(at, 32), &used);
      at += used;
    }
    return v;
  }
};

Json parseJson(const std::string& text) {
  JsonReader reader{text};
  return reader.value();
}

}  // namespace

std::string tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  // This does not stop the test: the path returned cannot be executed, so a run with it fails too.
  ADD_FAILURE() << name << " is not installed: run ./install-deps";
  return "/nonexistent/" + name;
}

std::string withoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!isspace(static_cast<unsigned char>(c)) && c != '-') out += c;
  }
  return out;
}

BookLinks readLinks(const std::string& pdf, const std::string& dir) {
  RunResult run = runProgram(tool("qpdf"), {"--json", "--json-key=pages", "--json-key=qpdf", pdf},
                             dir);
  EXPECT_EQ(run.status, 0) << run.err;
  BookLinks book;
  if (run.status != 0) return book;
  Json json = parseJson(run.out);
  // The references and pointers below lead into json, which must stay alive and unchanged while
  // they are used.
  const Json& objects = json["qpdf"].items.at(1);
  auto object = [&](const std::string& ref) -> const Json& {
    return objects["obj:" + ref]["value"];
  };
  // "u:text" is a text string.
  auto text = [](const Json& v) { return v.text.substr(v.text.rfind(':') + 1); };

  std::vector<const Json*> nodes;
  const Json& root = object(objects["trailer"]["value"]["/Root"].text);
  nodes.push_back(&object(object(root["/Names"].text)["/Dests"].text));
  // Walks the name tree with a stack. Inner nodes have /Kids and leaves have /Names; the absent
  // one reads as empty, so both take the same path. The order of visits does not matter, as dests
  // is keyed by name.
  while (!nodes.empty()) {
    const Json& node = *nodes.back();
    nodes.pop_back();
    for (const Json& kid : node["/Kids"].items) nodes.push_back(&object(kid.text));
    const std::vector<Json>& names = node["/Names"].items;
    // Names and destinations alternate in one array; k + 1 keeps an odd last entry from being read
    // as a pair.
    for (size_t k = 0; k + 1 < names.size(); k += 2) {
      // The destination must be an array in place, whose first item is the page reference; at(0)
      // throws otherwise.
      book.dests[text(names[k])] = names[k + 1].items.at(0).text;
    }
  }
  for (const Json& page : json["pages"].items) {
    book.pageObjects.push_back(page["object"].text);
    // An entry is added even for a page without bookmarks or links, so one index means the same
    // page in all three vectors.
    book.bookmarks.emplace_back();
    for (const Json& outline : page["outlines"].items) {
      book.bookmarks.back().push_back(outline["title"].text);
    }
    book.links.emplace_back();
    for (const Json& annotation : object(page["object"].text)["/Annots"].items) {
      const Json& a = object(annotation.text);
      // A link without a string /Dest adds an empty name: rfind gives npos, and npos + 1 wraps to
      // 0.
      if (a["/Subtype"].text == "/Link") book.links.back().push_back(text(a["/Dest"]));
    }
  }
  return book;
}

Gray readPgm(const std::string& path) {
  std::string bytes = readFile(path);
  Gray g;
  int maxValue = 0, used = 0;
  // %n is not counted in the result, hence 3. For "P5\n2 3\n255\n" used becomes 10 and the pixels
  // start at 11.
  if (sscanf(bytes.c_str(), "P5 %d %d %d%n", &g.width, &g.height, &maxValue, &used) != 3) {
    ADD_FAILURE() << path << " is not a binary PGM";
    return g;
  }
  // Exactly one separator is skipped, since a gray byte may itself have the value of a blank.
  g.pixels = bytes.substr(used + 1);
  return g;
}

