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


std::string ancestry(int generations, int firstBirthYear) {
  std::string ged = "0 HEAD\n1 CHAR ASCII\n";
  const int people = (1 << generations) - 1;
  for (int k = 1; k <= people; ++k) {
    const int generation = 31 - __builtin_clz(static_cast<unsigned>(k));
    ged += "0 @I" + std::to_string(k) + "@ INDI\n1 NAME Person" + std::to_string(k) + " /Line" +
           std::to_string(k % 97) + "/\n1 SEX " + (k % 2 ? "F" : "M") + "\n1 BIRT\n2 DATE 1 JAN " +
           std::to_string(firstBirthYear - 25 * generation) + "\n2 PLAC Town " +
           std::to_string(k % 13) + ", County, Country\n";
    if (2 * k + 1 <= people) ged += "1 FAMC @F" + std::to_string(k) + "@\n";
    if (k > 1) ged += "1 FAMS @F" + std::to_string(k / 2) + "@\n";
  }
  for (int k = 1; 2 * k + 1 <= people; ++k) {
    ged += "0 @F" + std::to_string(k) + "@ FAM\n1 HUSB @I" + std::to_string(2 * k) +
           "@\n1 WIFE @I" + std::to_string(2 * k + 1) + "@\n1 CHIL @I" + std::to_string(k) +
           "@\n";
  }
  return ged + "0 TRLR\n";
}

std::vector<std::string> pageTexts(const std::string& pdf, const std::string& dir) {
  RunResult text = runProgram(tool("pdftotext"), {"-enc", "UTF-8", pdf, "-"}, dir);
  EXPECT_EQ(text.status, 0) << text.err;
  std::vector<std::string> pages;
  size_t at = 0;
  for (size_t end; (end = text.out.find('\f', at)) != std::string::npos; at = end + 1) {
    pages.push_back(text.out.substr(at, end - at));
  }
  return pages;
}

std::vector<std::string> indexNames(const std::string& ndx) {
  std::vector<std::string> names;
  size_t at = 0;
  for (size_t end; (end = ndx.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = ndx.substr(at, end - at);
    if (!line.empty() && line[0] == '\f') line.erase(0, 1);
    if (line.size() < 40 || line.compare(0, 4, "Name") == 0 || line[0] == '=' ||
        line[0] == '-' || line.find("INDEX OF NAMES") != std::string::npos) {
      continue;
    }
    names.push_back(line.substr(0, line.find_last_not_of(' ', 31) + 1));
  }
  return names;
}

RunResult runLimited(const std::string& limits, const std::string& dir,
                     const std::vector<std::string>& args) {
  std::vector<std::string> shellArgs = {"-c", "ulimit " + limits + " && exec \"$0\" \"$@\"",
                                        PEDIGREE_BIN};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return runProgram("/bin/sh", shellArgs, dir);
}
