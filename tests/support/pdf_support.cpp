// Reading a PDF book back with qpdf and poppler's tools.
#include "support/pdf_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "support/json_support.h"
#include "support/test_support.h"

std::string tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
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
  const Json& objects = json["qpdf"].items.at(1);
  auto object = [&](const std::string& ref) -> const Json& {
    return objects["obj:" + ref]["value"];
  };
  // "u:text" is a text string.
  auto text = [](const Json& v) { return v.text.substr(v.text.rfind(':') + 1); };

  std::vector<const Json*> nodes;
  const Json& root = object(objects["trailer"]["value"]["/Root"].text);
  nodes.push_back(&object(object(root["/Names"].text)["/Dests"].text));
  while (!nodes.empty()) {
    const Json& node = *nodes.back();
    nodes.pop_back();
    for (const Json& kid : node["/Kids"].items) nodes.push_back(&object(kid.text));
    const std::vector<Json>& names = node["/Names"].items;
    for (size_t k = 0; k + 1 < names.size(); k += 2) {
      book.dests[text(names[k])] = names[k + 1].items.at(0).text;
    }
  }
  for (const Json& page : json["pages"].items) {
    book.pageObjects.push_back(page["object"].text);
    book.bookmarks.emplace_back();
    for (const Json& outline : page["outlines"].items) {
      book.bookmarks.back().push_back(outline["title"].text);
    }
    book.links.emplace_back();
    for (const Json& annotation : object(page["object"].text)["/Annots"].items) {
      const Json& a = object(annotation.text);
      if (a["/Subtype"].text == "/Link") book.links.back().push_back(text(a["/Dest"]));
    }
  }
  return book;
}

Gray readPgm(const std::string& path) {
  std::string bytes = readFile(path);
  Gray g;
  int maxValue = 0, used = 0;
  if (sscanf(bytes.c_str(), "P5 %d %d %d%n", &g.width, &g.height, &maxValue, &used) != 3) {
    ADD_FAILURE() << path << " is not a binary PGM";
    return g;
  }
  g.pixels = bytes.substr(used + 1);
  return g;
}

