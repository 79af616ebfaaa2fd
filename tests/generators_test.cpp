// The sample family and the benchmark generators: files in the shape the
// program reads (CR LF lines from HEAD to TRLR, the start person first),
// with every family link answered from the other side, and the same bytes
// for the same arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Reads GEDCOM bytes into a small model and checks that model. A test takes its bytes from
// examples/family.ged or from a generator run in a temporary directory, passes them through parse
// and expectWellFormed, then adds the counts and tree shape its own file must have. The last two
// tests look at exit status and error text instead. The generator tests share only kTools, a
// directory that tool names are joined to with a slash.
const std::string kTools = BENCH_TOOLS_DIR;

// Level-0 records by cross-reference name, with the values of their
// level-1 lines by tag.
struct Record {
  std::string type;
  // A multimap, since one tag can stand several times in a record, as CHIL does in a family.
  std::multimap<std::string, std::string> fields;
  bool has(const std::string& tag) const { return fields.count(tag) > 0; }
};

struct Gedcom {
  std::vector<std::string> lines;
  std::map<std::string, Record> records;
  std::vector<std::string> individuals;  // in file order: RIN k is individuals[k - 1]
  bool crlfOnly = true;                  // every line ends in CR LF, no CR or LF elsewhere
};

std::string stripAt(const std::string& s) {
  return s.size() >= 2 && s.front() == '@' && s.back() == '@' ? s.substr(1, s.size() - 2) : s;
}

Gedcom parse(const std::string& bytes) {
  Gedcom g;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      g.crlfOnly = false;
      end = bytes.size();
    }
    std::string line = bytes.substr(at, end - at);
    if (line.find_first_of("\r\n") != std::string::npos) g.crlfOnly = false;
    g.lines.push_back(line);
    // An unterminated last line puts this past the end, which also stops the loop. A file ending
    // in CR LF adds no empty line, so lines.back() is its last real line.
    at = end + 2;
  }
  Record* current = nullptr;
  for (const std::string& line : g.lines) {
    if (line.rfind("0 @", 0) == 0) {
      size_t close = line.find('@', 3);
      std::string name = line.substr(3, close - 3);
      // The pointer stays valid while later records are added, as std::map does not move its
      // elements. A repeated name adds its fields to the earlier record.
      current = &g.records[name];
      // In "0 @I1@ INDI" close is 5: the name is the 2 bytes from 3, and the type starts at 7,
      // behind "@ ".
      current->type = line.substr(close + 2);
      if (current->type == "INDI") g.individuals.push_back(name);
    } else if (line.rfind("1 ", 0) == 0 && current) {
      size_t blank = line.find(' ', 2);
      std::string tag = line.substr(2, blank == std::string::npos ? std::string::npos : blank - 2);
      current->fields.emplace(tag, blank == std::string::npos ? "" : stripAt(line.substr(blank + 1)));
    } else if (line.rfind("0 ", 0) == 0) {
      // HEAD and TRLR have no cross-reference name; without this reset, level-1 lines below such a
      // line would go to the record before it.
      current = nullptr;
    }
  }
  return g;
}

// Gives the values in file order, as a multimap keeps equal keys in order of insertion, and an
// empty list for an absent tag.
std::vector<std::string> values(const Record& r, const std::string& tag) {
  std::vector<std::string> out;
  for (auto [it, end] = r.fields.equal_range(tag); it != end; ++it) out.push_back(it->second);
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The checks every file must pass, whoever wrote it.
void expectWellFormed(const Gedcom& g) {
  EXPECT_TRUE(g.crlfOnly);
  // front() and back() need a line to exist. A failed ASSERT leaves only this function, so the
  // calling test still goes on.
  ASSERT_FALSE(g.lines.empty());
  EXPECT_EQ(g.lines.front(), "0 HEAD");
  EXPECT_EQ(g.lines.back(), "0 TRLR");
  for (const std::string& line : g.lines) EXPECT_LT(line.size(), 255u) << line;
  for (const auto& [name, r] : g.records) {
    if (r.type == "INDI") {
      EXPECT_LE(values(r, "FAMC").size(), 1u) << name;
      // A link to a record that is not in the file makes at() throw, which GoogleTest reports as a
      // failure.
      for (const std::string& f : values(r, "FAMC"))
        EXPECT_TRUE(contains(values(g.records.at(f), "CHIL"), name)) << name << " FAMC " << f;
      for (const std::string& f : values(r, "FAMS")) {
        const Record& fam = g.records.at(f);
        EXPECT_TRUE(contains(values(fam, "HUSB"), name) || contains(values(fam, "WIFE"), name))
            << name << " FAMS " << f;
      }
    } else if (r.type == "FAM") {
      for (const char* tag : {"HUSB", "WIFE"}) {
        for (const std::string& p : values(r, tag)) {
          const Record& person = g.records.at(p);
          EXPECT_TRUE(contains(values(person, "FAMS"), name)) << name << " " << tag << " " << p;
          if (person.has("SEX")) {
            // The std::string makes this compare text; two plain char pointers would compare
            // addresses.
            EXPECT_EQ(values(person, "SEX")[0], tag == std::string("HUSB") ? "M" : "F") << p;
          }
        }
      }
      // Comparing the whole list also demands that the child names no second family.
      for (const std::string& c : values(r, "CHIL"))
        EXPECT_EQ(values(g.records.at(c), "FAMC"), std::vector<std::string>{name}) << c;
    }
  }
  ASSERT_FALSE(g.individuals.empty());
  EXPECT_TRUE(g.records.at(g.individuals[0]).has("SEX")) << "the start person needs a SEX line";
}

size_t withoutSex(const Gedcom& g) {
  size_t n = 0;
  for (const std::string& name : g.individuals) n += !g.records.at(name).has("SEX");
  return n;
}

TEST(SampleFamily, HasTheShapeTheDemoReliesOn) {
  Gedcom g = parse(readFile(sourcePath("examples/family.ged")));
  expectWellFormed(g);
  EXPECT_GE(g.individuals.size(), 60u);
  EXPECT_LE(g.individuals.size(), 120u);
  EXPECT_EQ(g.individuals[0], "I1");
  EXPECT_TRUE(g.records.at("I1").has("FAMC"));
  EXPECT_EQ(withoutSex(g), 1u);
}

TEST(Generators, PopulationIsExactDeterministicAndLinked) {
  TempDir one, two;
  for (const TempDir* dir : {&one, &two})
    ASSERT_EQ(runProgram(kTools + "/gen_population", {"2000", "7", "p.ged"}, dir->path).status, 0);
  std::string bytes = readFile(one.file("p.ged"));
  EXPECT_EQ(bytes, readFile(two.file("p.ged")));
  // A generator that ignored its seed would pass the comparison above but not this one.
  ASSERT_EQ(runProgram(kTools + "/gen_population", {"2000", "8", "q.ged"}, one.path).status, 0);
  EXPECT_NE(bytes, readFile(one.file("q.ged")));

  Gedcom g = parse(bytes);
  expectWellFormed(g);
  EXPECT_EQ(g.individuals.size(), 2000u);
  EXPECT_EQ(g.individuals[0], "I1");
  const Record& start = g.records.at("I1");
  EXPECT_TRUE(start.has("FAMC"));
  EXPECT_FALSE(start.has("FAMS")) << "the start person is one of the youngest";
}

TEST(Generators, AncestryIsACompleteBinaryTree) {
  TempDir dir;
  const int generations = 13;
  ASSERT_EQ(runProgram(kTools + "/gen_ancestry", {"13", "a.ged"}, dir.path).status, 0);
  Gedcom g = parse(readFile(dir.file("a.ged")));
  expectWellFormed(g);
  const size_t people = (1u << generations) - 1;
  ASSERT_EQ(g.individuals.size(), people);
  for (size_t k = 1; k <= people / 2; ++k) {
    const Record& fam = g.records.at('F' + std::to_string(k));
    EXPECT_EQ(values(fam, "HUSB"), std::vector<std::string>{'I' + std::to_string(2 * k)});
    EXPECT_EQ(values(fam, "WIFE"), std::vector<std::string>{'I' + std::to_string(2 * k + 1)});
  }
  // A record without SEX stops the walk when it is number 1 of a chart,
  // that is in generation 1, 4, 7, ...: none may stand there, or the
  // file would make fewer charts than its size promises.
  size_t missing = 0;
  for (size_t k = 1; k <= people; ++k) {
    if (g.records.at(g.individuals[k - 1]).has("SEX")) continue;
    ++missing;
    int generation = 0;
    for (size_t n = k; n; n >>= 1) ++generation;
    EXPECT_NE((generation - 1) % 3, 0) << "I" << k;
  }
  EXPECT_GT(missing, 0u);
}

TEST(Generators, RejectBadArgumentsWithoutWritingAFile) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"gen_population", {"x.ged"}},
      {"gen_population", {"50", "1", "x.ged"}},
      {"gen_population", {"1e4", "1", "x.ged"}},
      {"gen_population", {"1000", "seed", "x.ged"}},
      {"gen_ancestry", {"0", "x.ged"}},
      {"gen_ancestry", {"25", "x.ged"}},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so a file found there can only come from this run.
    TempDir dir;
    RunResult r = runProgram(kTools + "/" + c.tool, c.args, dir.path);
    EXPECT_EQ(r.status, 2) << c.tool << " " << c.args[0];
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(listDir(dir.path).empty()) << c.tool << " " << c.args[0];
  }
}

TEST(Generators, ReportAFileThatCannotBeWritten) {
  TempDir dir;
  // On Linux /dev/full can be opened but fails writes as if the disk were full. The arguments are
  // valid, so the status is 1, not the 2 of a refused call.
  RunResult r = runProgram(kTools + "/gen_ancestry", {"8", "/dev/full"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to write to /dev/full"), std::string::npos) << r.err;
}

}  // namespace
