#include "support/json_support.h"

#include <gtest/gtest.h>

const Json& Json::operator[](const std::string& key) const {
  static const Json none;
  auto it = members.find(key);
  return it == members.end() ? none : it->second;
}

namespace {

struct JsonReader {
  const std::string& s;
  size_t at = 0;
  bool failed = false;

  void blanks() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) {
      ++at;
    }
  }
  bool take(char c) {
    blanks();
    if (at < s.size() && s[at] == c) return ++at, true;
    return false;
  }
  unsigned hex4() {
    unsigned v = static_cast<unsigned>(std::stoul(s.substr(at, 4), nullptr, 16));
    at += 4;
    return v;
  }
  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::string string() {
    std::string out;
    ++at;  // the opening quote
    while (at < s.size() && s[at] != '"') {
      char c = s[at++];
      if (static_cast<unsigned char>(c) < 0x20) failed = true;  // must be escaped
      if (c != '\\') {
        out += c;
        continue;
      }
      char e = s[at++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
            at += 2;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: out += e;
      }
    }
    ++at;
    return out;
  }
  Json value() {
    Json v;
    blanks();
    if (at >= s.size()) {
      failed = true;
    } else if (s[at] == '{') {
      v.kind = Json::kObject;
      ++at;
      if (!take('}')) {
        do {
          blanks();
          std::string key = string();
          if (!take(':')) failed = true;
          v.members[key] = value();
        } while (!failed && take(','));
        if (!take('}')) failed = true;
      }
    } else if (s[at] == '[') {
      v.kind = Json::kArray;
      ++at;
      if (!take(']')) {
        do v.items.push_back(value());
        while (!failed && take(','));
        if (!take(']')) failed = true;
      }
    } else if (s[at] == '"') {
      v.kind = Json::kString;
      v.text = string();
    } else if (s.compare(at, 4, "null") == 0) {
      at += 4;
    } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
      v.kind = Json::kBool;
      v.number = s[at] == 't';
      at += s[at] == 't' ? 4 : 5;
    } else {
      v.kind = Json::kNumber;
      size_t used = 0;
      v.number = std::stod(s.substr(at, 32), &used);
      at += used;
    }
    return v;
  }
};

}  // namespace

Json parseJson(const std::string& text) {
  JsonReader reader{text};
  Json v = reader.value();
  reader.blanks();
  EXPECT_FALSE(reader.failed || reader.at != text.size()) << "bad JSON near " << reader.at;
  return v;
}

