// Reading JSON back in tests: the web book's data and qpdf's description
// of a PDF.  Enough of JSON for both: objects, arrays, strings (with their
// escapes, \u pairs included), numbers, true, false, null.
#pragma once

#include <map>
#include <string>
#include <vector>

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  const Json& operator[](size_t i) const { return items.at(i); }
  // A member that is not there is null.
  const Json& operator[](const std::string& key) const;
  int integer() const { return static_cast<int>(number); }
};

// The value text holds; text that is not JSON, or more than one value, is
// a test failure.
Json parseJson(const std::string& text);
