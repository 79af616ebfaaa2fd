// The wall chart: the ancestors gathered through a real record index, and
// the geometry of the tree, the fan, the paper and the sheets, checked as
// properties on generated trees of many shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "chart/wall.h"
#include "gedcom/gedhash.h"
#include "gedcom/records.h"
#include "render/walllayout.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTolerance = 1e-6;

// A fixed advance: half the type size a character, a little more in bold.
double measure(const std::string& text, double size, bool bold) {
  return static_cast<double>(text.size()) * size * (bold ? 0.55 : 0.5);
}

// ---- Generated trees ------------------------------------------------------

// A tree as gatherWall gives one: breadth first from number 1, a place for
// every Ahnentafel number `exists` accepts whose child has a place.  A
// number `repeats` maps to another is a repeat of that number's place (the
// earlier one); its branch is not followed.  Texts grow with the number.
WallTree makeTree(int generations, const std::function<bool(uint64_t)>& exists,
                  const std::map<uint64_t, uint64_t>& repeats = {}) {
  WallTree tree;
  tree.generations = generations;
  std::map<uint64_t, int> placeOf;
  auto add = [&](uint64_t number, int generation, int child) {
    WallPerson p;
    p.ahnentafel = std::to_string(number);
    p.generation = generation;
    p.child = child;
    p.rin = static_cast<int32_t>(number);
    p.name = "Given" + std::string(number % 7, 'n') + " Surname-" + std::to_string(number);
    auto again = repeats.find(number);
    if (again != repeats.end()) {
      p.repeat = true;
      p.firstPlace = placeOf.at(again->second);
      p.rin = tree.persons[p.firstPlace].rin;
    } else {
      p.birth = {"12 Mar 17" + std::to_string(number % 100), "Some Parish, Some County, England"};
      if (number % 3 != 0) p.death = {"about 1801", ""};
      if (number % 2 == 0) p.marriage = {"1790", "Elsewhere by a much longer name than most"};
    }
    placeOf[number] = static_cast<int>(tree.persons.size());
    tree.persons.push_back(std::move(p));
    return static_cast<int>(tree.persons.size()) - 1;
  };
  add(1, 0, -1);
  for (size_t at = 0; at < tree.persons.size(); ++at) {
    const WallPerson child = tree.persons[at];
    if (child.repeat || child.generation + 1 >= generations) continue;
    const uint64_t n = std::stoull(child.ahnentafel);
    if (exists(2 * n)) tree.persons[at].father = add(2 * n, child.generation + 1, int(at));
    if (exists(2 * n + 1)) tree.persons[at].mother = add(2 * n + 1, child.generation + 1, int(at));
  }
  return tree;
}

struct Shape {
  const char* what;
  WallTree tree;
};

// The shapes the tree and the fan are checked on.
std::vector<Shape> shapes() {
  auto all = [](uint64_t) { return true; };
  // Every mother's line ends at once; the fathers' line goes on.
  auto lopsided = [](uint64_t n) { return (n & (n - 1)) == 0 || (n & 1) == 0 || n < 8; };
  // Deterministic gaps: every number whose hash says so is missing.
  auto gaps = [](uint64_t n) { return (n * 2654435761u) % 5 != 0; };
  // A cousin marriage: 14 and 15 (mother's mother's parents) are 8 and 9.
  std::map<uint64_t, uint64_t> cousins{{14, 8}, {15, 9}};
  // 30 generations deep: each father has both parents, each mother none.
  auto deep = [](uint64_t n) { return n < 4 || (n / 2) % 2 == 0; };
  return {
      {"single person", makeTree(5, [](uint64_t n) { return n == 1; })},
      {"full, 6 generations", makeTree(6, all)},
      {"lopsided", makeTree(9, lopsided)},
      {"with gaps", makeTree(8, gaps)},
      {"collapsed cousin marriage", makeTree(6, all, cousins)},
      {"30 generations deep", makeTree(30, deep)},
  };
}

bool overlap(const WallRect& a, const WallRect& b) {
  return a.x < b.x + b.w - kTolerance && b.x < a.x + a.w - kTolerance &&
         a.y < b.y + b.h - kTolerance && b.y < a.y + a.h - kTolerance;
}

bool onLeftOrRightEdge(const WallRect& r, double x, double y, bool right) {
  return std::abs(x - (right ? r.x + r.w : r.x)) < kTolerance && y > r.y && y < r.y + r.h;
}

// The corners of a text's line (its left end at the middle of its height,
// turned by its rotation).
std::vector<std::pair<double, double>> corners(const WallText& t) {
  const double w = measure(t.text, t.size, t.bold), h = t.size * kWallLineHeight;
  const double c = std::cos(t.rotation), s = std::sin(t.rotation);
  std::vector<std::pair<double, double>> out;
  for (double along : {0.0, w}) {
    for (double across : {-h / 2, h / 2}) {
      out.push_back({t.x + along * c - across * s, t.y + along * s + across * c});
    }
  }
  return out;
}

// ---- The tree -------------------------------------------------------------

TEST(WallTreeLayout, PropertiesOnEveryShape) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    const WallTree& tree = shape.tree;
    const WallLayout layout = layoutWallTree(tree, measure);
    ASSERT_EQ(layout.boxes.size(), tree.persons.size()) << "a box for every place";
    for (size_t i = 0; i < layout.boxes.size(); ++i) {
      const WallBox& box = layout.boxes[i];
      ASSERT_EQ(box.place, static_cast<int>(i));
      const WallRect& r = box.rect;
      EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= layout.width &&
                  r.y + r.h <= layout.height)
          << "the page holds box " << i;
      for (const WallText& t : box.texts) {
        EXPECT_GE(t.size, kWallLegibleType);
        EXPECT_GE(t.size, layout.smallestType);
        for (auto [x, y] : corners(t)) {
          EXPECT_TRUE(x >= r.x - kTolerance && x <= r.x + r.w + kTolerance &&
                      y >= r.y - kTolerance && y <= r.y + r.h + kTolerance)
              << "text '" << t.text << "' inside box " << i;
        }
      }
      for (size_t j = i + 1; j < layout.boxes.size(); ++j) {
        EXPECT_FALSE(overlap(r, layout.boxes[j].rect)) << "boxes " << i << " and " << j;
      }
    }

    // Every parent right of the child, centred as the child's parents are,
    // and joined by an elbow line that ends on both boxes.
    size_t links = 0;
    for (size_t i = 0; i < tree.persons.size(); ++i) {
      const WallPerson& p = tree.persons[i];
      const WallRect& child = layout.boxes[i].rect;
      std::vector<double> parentMiddles;
      for (int parent : {p.father, p.mother}) {
        if (parent < 0) continue;
        ++links;
        const WallRect& to = layout.boxes[parent].rect;
        EXPECT_GT(to.x, child.x + child.w) << "parent " << parent << " of " << i;
        parentMiddles.push_back(to.y + to.h / 2);
        bool joined = false;
        for (const WallLine& line : layout.lines) {
          if (line.points.size() < 2) continue;
          auto [x0, y0] = line.points.front();
          auto [x1, y1] = line.points.back();
          if (onLeftOrRightEdge(child, x0, y0, true) && onLeftOrRightEdge(to, x1, y1, false)) {
            joined = true;
            for (size_t k = 1; k < line.points.size(); ++k) {
              const auto [ax, ay] = line.points[k - 1];
              const auto [bx, by] = line.points[k];
              EXPECT_TRUE(std::abs(ax - bx) < kTolerance || std::abs(ay - by) < kTolerance)
                  << "elbow segments run across or along";
            }
          }
        }
        EXPECT_TRUE(joined) << "a line from " << i << " to " << parent;
      }
      if (!parentMiddles.empty()) {
        double mean = 0;
        for (double m : parentMiddles) mean += m / static_cast<double>(parentMiddles.size());
        EXPECT_NEAR(child.y + child.h / 2, mean, kTolerance) << "centred on its parents";
      }
    }
    EXPECT_EQ(layout.lines.size(), links) << "one line a parent, none else";
  }
}

TEST(WallTreeLayout, RepeatsPointAtAPlaceDrawnInFull) {
  const WallTree tree = shapes()[4].tree;  // the cousin marriage
  const WallLayout layout = layoutWallTree(tree, measure);
  int repeats = 0;
  for (const WallBox& box : layout.boxes) {
    const WallPerson& p = tree.persons[box.place];
    if (!p.repeat) continue;
    ++repeats;
    ASSERT_GE(p.firstPlace, 0);
    ASSERT_LT(p.firstPlace, box.place);
    const WallPerson& first = tree.persons[p.firstPlace];
    EXPECT_FALSE(first.repeat);
    EXPECT_EQ(p.father, -1);
    EXPECT_EQ(p.mother, -1);
    ASSERT_EQ(box.texts.size(), 3u) << "number, name and the reference";
    EXPECT_EQ(box.texts[2].text, "see Ahnentafel " + first.ahnentafel);
    EXPECT_TRUE(box.texts[2].muted);
    EXPECT_LT(box.rect.h, layout.boxes[p.firstPlace].rect.h) << "a small box";
  }
  EXPECT_EQ(repeats, 2);
}

TEST(WallTreeLayout, AMissingLineClosesUp) {
  // A father's line of 30 generations, each with his wife beside him but
  // none of her ancestors: two boxes a column, the columns drifting by half
  // a box each, never 2^29 slots of height.
  const WallLayout deep = layoutWallTree(shapes()[5].tree, measure);
  double tallest = 0;
  for (const WallBox& box : deep.boxes) tallest = std::max(tallest, box.rect.h);
  EXPECT_LT(deep.height, 30 * tallest / 2 + 4 * tallest);
  // A full tree is exactly as tall as its last column of boxes stacked.
  const WallLayout full = layoutWallTree(makeTree(5, [](uint64_t) { return true; }), measure);
  double column = 0;
  int last = 0;
  for (const WallBox& box : full.boxes) {
    if (box.rect.x < full.boxes.back().rect.x) continue;
    column += box.rect.h;
    ++last;
  }
  EXPECT_EQ(last, 16);
  EXPECT_LT(full.height, column + 16 * 4 + 100);
}

TEST(WallTreeLayout, BoxesHoldTheirTextsWholeAndTypeShrinksOutward) {
  WallTree tree = makeTree(9, [](uint64_t n) { return (n & (n - 1)) == 0; });  // the fathers' line
  tree.persons[0].name = "Alexandrina Victoria Adelaide Louisa Maud Augusta of Somewhere-1";
  tree.persons[0].birth = {"24 May 1819", "Kensington Palace, London, Middlesex, England"};
  const WallLayout layout = layoutWallTree(tree, measure);
  std::string shown;
  for (const WallText& t : layout.boxes[0].texts) {
    if (t.bold && !t.muted) shown += (shown.empty() ? "" : " ") + t.text;
  }
  EXPECT_EQ(shown, tree.persons[0].name) << "a long name wraps, whole";
  EXPECT_GT(layout.boxes[0].lines, 3);
  double before = 1e9;
  for (const WallBox& box : layout.boxes) {
    EXPECT_LE(box.typeSize, before);
    before = box.typeSize;
  }
  EXPECT_EQ(layout.boxes.back().typeSize, kWallLegibleType) << "the ninth at the minimum";
  EXPECT_EQ(layout.smallestType, kWallLegibleType);
}

// ---- The fan --------------------------------------------------------------

TEST(WallFanLayout, SectorsInsideTheirRingsAndTextInsideTheSectors) {
  for (Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    const WallTree& tree = shape.tree;
    const WallLayout layout = layoutWallFan(tree, measure);
    size_t shown = 0;
    for (const WallPerson& p : tree.persons) shown += p.generation < kWallFanMaxGenerations;
    ASSERT_EQ(layout.sectors.size(), shown) << "a sector for every place of 10 generations";
    for (size_t g = 1; g < layout.rings.size(); ++g) {
      EXPECT_NEAR(layout.rings[g].r0, layout.rings[g - 1].r1, kTolerance) << "rings meet";
      EXPECT_GT(layout.rings[g].r1, layout.rings[g].r0);
    }
    std::map<int, std::vector<std::pair<double, double>>> anglesByRing;
    for (const WallSector& s : layout.sectors) {
      const WallPerson& p = tree.persons[s.place];
      const int g = p.generation;
      ASSERT_LT(static_cast<size_t>(g), layout.rings.size());
      EXPECT_EQ(s.r0, layout.rings[g].r0);
      EXPECT_EQ(s.r1, layout.rings[g].r1);
      const uint64_t n = std::stoull(p.ahnentafel);
      const double width = kPi / static_cast<double>(1ull << g);
      EXPECT_NEAR(s.a0, kPi + static_cast<double>(n - (1ull << g)) * width, 1e-9);
      EXPECT_NEAR(s.a1 - s.a0, width, 1e-9);
      EXPECT_EQ(s.radial, g >= 4) << "tangential inside, radial outside";
      EXPECT_TRUE(s.cx - s.r1 >= 0 && s.cx + s.r1 <= layout.width && s.cy - s.r1 >= 0 &&
                  s.cy <= layout.height)
          << "the page holds the fan";
      anglesByRing[g].push_back({s.a0, s.a1});
      ASSERT_FALSE(s.texts.empty());
      for (const WallText& t : s.texts) {
        EXPECT_GE(t.size, kWallLegibleType);
        for (auto [x, y] : corners(t)) {
          const double r = std::hypot(x - s.cx, y - s.cy);
          double a = std::atan2(y - s.cy, x - s.cx);
          if (a < 0) a += 2 * kPi;
          EXPECT_TRUE(r >= s.r0 - kTolerance && r <= s.r1 + kTolerance)
              << "'" << t.text << "' radius " << r << " in " << s.r0 << ".." << s.r1;
          if (g > 0) {
            EXPECT_TRUE(a >= s.a0 - 1e-9 && a <= s.a1 + 1e-9)
                << "'" << t.text << "' angle " << a << " in " << s.a0 << ".." << s.a1;
          } else {
            EXPECT_LE(y, s.cy + kTolerance) << "number 1 above the centre";
          }
        }
      }
    }
    for (auto& [g, angles] : anglesByRing) {
      std::sort(angles.begin(), angles.end());
      for (size_t k = 1; k < angles.size(); ++k) {
        EXPECT_LE(angles[k - 1].second, angles[k].first + 1e-9) << "ring " << g;
      }
    }
  }
}

TEST(WallFanLayout, TenGenerationsAtMostAndTextUprightOnBothHalves) {
  const WallTree deep = makeTree(12, [](uint64_t n) { return n % 2 == 0 || n < 4; });
  const WallLayout layout = layoutWallFan(deep, measure);
  EXPECT_EQ(layout.rings.size(), 10u);
  for (const WallSector& s : layout.sectors) {
    if (!s.radial) continue;
    // Read from the left or right, never upside down: the rows run with
    // their direction's x component rightwards.
    for (const WallText& t : s.texts) EXPECT_GE(std::cos(t.rotation), -kTolerance) << t.text;
  }
}

// ---- Paper and sheets -----------------------------------------------------

WallLayout poster(double width, double height, double smallest = kWallLegibleType) {
  WallLayout layout;
  layout.width = width;
  layout.height = height;
  layout.smallestType = smallest;
  return layout;
}

TEST(WallPaper, PagesScalesAndRefusals) {
  struct Case {
    const char* what;
    WallLayout layout;
    const char* paper;
    bool ok;
    double width, height, scale;
    const char* why;  // part of the message, when refused
  };
  const Case cases[] = {
      {"fit: the poster's own size", poster(2000, 9000), "fit", true, 2000, 9000, 1, ""},
      {"fit: scaled to 500 in, legible", poster(1000, 72000, 12), "fit", true, 500, 36000, 0.5,
       ""},
      {"fit: scaled too far", poster(1000, 72000), "fit", false, 0, 0, 0,
       "smallest text would print at 3.0 pt on fit, below the legible 6 pt"},
      {"a0 upright for a tall tree", poster(2000, 3000, 6.5), "a0", true, 2383.937, 3370.394,
       3370.394 / 3000, ""},
      {"a3 turned for a wide fan", poster(4000, 2000, 30), "a3", true, 1190.551, 841.89,
       1190.551 / 4000, ""},
      {"a4 too small", poster(6000, 20000), "a4", false, 0, 0, 0, "on a4, below the legible"},
      {"tiled: the sheet, at the poster's size", poster(2000, 1000), "tiled-a4", true, 841.89,
       595.276, 1, ""},
      {"tiled: too big a poster", poster(2000, 40000), "tiled-letter", false, 0, 0, 0,
       "would be 28 x 556 in, more than a poster of 200 x 500 in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WallPage page = wallPageFor(c.layout, c.paper);
    EXPECT_EQ(page.ok, c.ok) << page.why;
    if (!c.ok) {
      EXPECT_NE(page.why.find(c.why), std::string::npos) << page.why;
      continue;
    }
    EXPECT_NEAR(page.width, c.width, 1e-3);
    EXPECT_NEAR(page.height, c.height, 1e-3);
    EXPECT_NEAR(page.scale, c.scale, 1e-9);
    EXPECT_GE(c.layout.smallestType * page.scale, kWallLegibleType - 1e-9);
  }
}

TEST(WallPaper, OptionsRefusedBeforeGathering) {
  struct Case {
    WallStyle style;
    int generations;
    const char* paper;
    std::string why;
  };
  const Case cases[] = {
      {WallStyle::tree, 8, "fit", ""},
      {WallStyle::tree, 30, "tiled-a4", ""},
      {WallStyle::fan, 10, "a0", ""},
      {WallStyle::tree, 1, "fit", "A wall chart has 2 to 30 generations, not 1"},
      {WallStyle::tree, 31, "fit", "A wall chart has 2 to 30 generations, not 31"},
      {WallStyle::fan, 11, "fit", "A fan has at most 10 generations, not 11: ask for fewer or for "
                                  "the tree"},
      {WallStyle::tree, 8, "a5", "Unknown wall chart paper a5: fit, a0, a1, a2, a3, letter, a4, "
                                 "tiled-letter or tiled-a4"},
      {WallStyle::tree, 8, "tiled-a3", "Unknown wall chart paper tiled-a3: fit, a0, a1, a2, a3, "
                                       "letter, a4, tiled-letter or tiled-a4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wallRefusal(c.style, c.generations, c.paper), c.why) << c.generations << c.paper;
  }
}

TEST(WallSheets, CoverThePosterWithTheOverlapRowByRow) {
  struct Case {
    double width, height, sheetW, sheetH;
    int rows, columns;
  };
  const Case cases[] = {
      {300, 400, 612, 792, 1, 1},        // smaller than one sheet
      {576, 756, 612, 792, 1, 1},        // exactly one sheet's printable area
      {577, 756, 612, 792, 1, 2},        // a point more
      {3000, 2000, 595.276, 841.89, 3, 6},
      {10000, 800, 841.89, 595.276, 2, 13},
  };
  const double margin = kWallSheetMargin, overlap = kWallSheetOverlap;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::vector<WallSheet> sheets =
        tileWall(poster(c.width, c.height), c.sheetW, c.sheetH, margin, overlap);
    ASSERT_EQ(sheets.size(), static_cast<size_t>(c.rows * c.columns));
    for (size_t k = 0; k < sheets.size(); ++k) {
      const WallSheet& s = sheets[k];
      EXPECT_EQ(s.number, static_cast<int>(k) + 1);
      EXPECT_EQ(s.row, static_cast<int>(k) / c.columns + 1) << "numbered row by row";
      EXPECT_EQ(s.column, static_cast<int>(k) % c.columns + 1);
      EXPECT_DOUBLE_EQ(s.area.w, c.sheetW - 2 * margin);
      EXPECT_DOUBLE_EQ(s.area.h, c.sheetH - 2 * margin);
      if (s.column > 1) {
        EXPECT_NEAR(sheets[k - 1].area.x + sheets[k - 1].area.w - s.area.x, overlap, 1e-9);
      } else {
        EXPECT_EQ(s.area.x, 0);
      }
      if (s.row > 1) {
        const WallRect& above = sheets[k - c.columns].area;
        EXPECT_NEAR(above.y + above.h - s.area.y, overlap, 1e-9);
      } else {
        EXPECT_EQ(s.area.y, 0);
      }
    }
    const WallRect& last = sheets.back().area;
    EXPECT_GE(last.x + last.w, c.width) << "the last column reaches the poster's edge";
    EXPECT_GE(last.y + last.h, c.height);
    EXPECT_LT(last.x + overlap, c.width + kTolerance) << "and holds some of it";
    EXPECT_LT(last.y + overlap, c.height + kTolerance);
  }
}

TEST(WallSheets, TiledPaperTurnsTheSheetsWhenThatTakesFewer) {
  const WallLayout wide = poster(3000, 500);
  const WallPage page = wallPageFor(wide, "tiled-letter");
  ASSERT_TRUE(page.ok);
  EXPECT_TRUE(page.tiled);
  EXPECT_EQ(page.width, 792);
  EXPECT_EQ(tileWall(wide, page.width, page.height, kWallSheetMargin, kWallSheetOverlap).size(),
            5u);
}

// ---- Gathering through the record index -----------------------------------

// A cousin marriage: the parents of number 1 (I2, I3) are first cousins,
// I2's father I4 and I3's mother I5 children of I6 and I7.  I3 has an
// adoptive family besides her birth family; I6's mother I9 has a @VOID@
// husband; I1 has two names and was born lately.
const char* const kCousins =
    "0 HEAD\n1 CHAR UTF-8\n"
    "0 @I1@ INDI\n1 NAME Ann /Child/\n1 NAME Annie /Child/\n1 SEX F\n1 BIRT\n2 DATE 3 MAR 2001\n"
    "1 FAMC @F1@\n"
    "0 @I2@ INDI\n1 NAME Bert /Child/\n1 SEX M\n1 BIRT\n2 DATE 1 JAN 1900\n"
    "2 PLAC A very long place name, of a parish, of a county, of a kingdom far away\n"
    "1 DEAT\n2 DATE 1970\n1 FAMS @F1@\n1 FAMC @F2@\n"
    "0 @I3@ INDI\n1 NAME Cora /Root/\n1 SEX F\n1 BIRT\n2 DATE 1902\n1 DEAT\n1 FAMS @F1@\n"
    "1 FAMC @F9@\n2 PEDI adopted\n1 FAMC @F3@\n"
    "0 @I4@ INDI\n1 NAME Dan /Child/\n1 SEX M\n1 DEAT\n1 FAMS @F2@\n1 FAMC @F4@\n"
    "0 @I5@ INDI\n1 NAME Eve /Old/\n1 SEX F\n1 DEAT\n1 FAMS @F3@\n1 FAMC @F4@\n"
    "0 @I6@ INDI\n1 NAME Fred /Old/\n1 SEX M\n1 DEAT\n1 FAMS @F4@\n1 FAMC @F5@\n"
    "0 @I7@ INDI\n1 NAME Gwen /Older/\n1 SEX F\n1 DEAT\n1 FAMS @F4@\n"
    "0 @I9@ INDI\n1 NAME Ida /Oldest/\n1 SEX F\n1 DEAT\n1 FAMS @F5@\n"
    "0 @I10@ INDI\n1 NAME Ned /Adopter/\n1 SEX M\n1 FAMS @F9@\n"
    "0 @I11@ INDI\n1 NAME Abe /Root/\n1 SEX M\n1 DEAT\n1 FAMS @F3@\n"
    "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I3@\n1 MARR\n2 DATE 1925\n2 PLAC Kirk\n1 CHIL @I1@\n"
    "0 @F2@ FAM\n1 HUSB @I4@\n1 CHIL @I2@\n"
    "0 @F3@ FAM\n1 HUSB @I11@\n1 WIFE @I5@\n1 CHIL @I3@\n"
    "0 @F4@ FAM\n1 HUSB @I6@\n1 WIFE @I7@\n1 MARR\n2 DATE 1850\n1 CHIL @I4@\n1 CHIL @I5@\n"
    "0 @F5@ FAM\n1 HUSB @VOID@\n1 WIFE @I9@\n1 CHIL @I6@\n"
    "0 @F9@ FAM\n1 HUSB @I10@\n1 CHIL @I3@\n"
    "0 TRLR\n";

struct Gathered {
  std::string out;
  WallTree tree;
};

Gathered gather(int generations, bool hide, bool firstName, bool wholeTexts, bool showRin) {
  TempDir dir;
  writeFile("f.ged", kCousins);
  RunContext run{};
  run.date = CalendarDate{15, 6, 2026};
  run.settings.showRin = showRin ? 1 : 0;
  if (hide) run.extended.living = {true, "hide"};
  IndexOptions options;
  options.firstNameOnly = firstName;
  options.wholeTexts = wholeTexts;
  RecordIndex index(options);
  Gathered g;
  testing::internal::CaptureStdout();
  EXPECT_EQ(indexStartup(index), 1);
  buildIndex(index, "f.ged");
  openIndex(index, "f.ged");
  index.rin_max = index.rinCount;
  g.tree = gatherWall(index, run, 1, generations);
  closeIndex(index, true);
  g.out = testing::internal::GetCapturedStdout();
  return g;
}

// What a tree holds, a place a line: number, name, parents' numbers.
std::string outline(const WallTree& tree) {
  std::string text;
  for (const WallPerson& p : tree.persons) {
    text += p.ahnentafel + " g" + std::to_string(p.generation) + " " + p.name;
    if (p.repeat) text += " = " + tree.persons[p.firstPlace].ahnentafel;
    for (int parent : {p.father, p.mother}) {
      if (parent >= 0) text += " ^" + tree.persons[parent].ahnentafel;
    }
    text += "\n";
  }
  return text;
}

TEST(GatherWall, ACousinMarriageIsDrawnOnceAndItsRepeatsStop) {
  const Gathered g = gather(kWallMaxGenerations, false, false, false, false);
  EXPECT_EQ(outline(g.tree),
            "1 g0 Annie Child ^2 ^3\n"
            "2 g1 Bert Child ^4\n"
            "3 g1 Cora Root ^6 ^7\n"
            "4 g2 Dan Child ^8 ^9\n"
            "6 g2 Abe Root\n"
            "7 g2 Eve Old ^14 ^15\n"
            "8 g3 Fred Old ^17\n"
            "9 g3 Gwen Older\n"
            "14 g3 Fred Old = 8\n"
            "15 g3 Gwen Older = 9\n"
            "17 g4 Ida Oldest\n")
      << "birth parents before adoptive ones; the repeats' branch not followed";
  for (size_t i = 0; i < g.tree.persons.size(); ++i) {
    const WallPerson& p = g.tree.persons[i];
    const uint64_t n = std::stoull(p.ahnentafel);
    for (auto [parent, number] : {std::pair{p.father, 2 * n}, std::pair{p.mother, 2 * n + 1}}) {
      if (parent < 0) continue;
      EXPECT_GT(parent, static_cast<int>(i));
      EXPECT_EQ(g.tree.persons[parent].child, static_cast<int>(i));
      EXPECT_EQ(g.tree.persons[parent].ahnentafel, std::to_string(number));
    }
  }
  const WallPerson& father = g.tree.persons[1];
  EXPECT_EQ(father.birth.date, "1 JAN 1900");
  EXPECT_EQ(father.marriage.date, "1925") << "the marriage on the father's place";
  EXPECT_EQ(father.marriage.place, "Kirk");
  EXPECT_TRUE(g.tree.persons[2].marriage.date.empty()) << "not on the mother's";
  EXPECT_EQ(g.tree.persons[6].marriage.date, "1850");
  EXPECT_TRUE(g.tree.persons[8].birth.date.empty() && g.tree.persons[8].marriage.date.empty())
      << "a repeat shows no events";
}

TEST(GatherWall, GenerationsNamesLivingAndWholeTexts) {
  {
    const Gathered g = gather(3, false, true, true, true);
    EXPECT_EQ(outline(g.tree),
              "1 g0 Ann Child-1 ^2 ^3\n"
              "2 g1 Bert Child-2 ^4\n"
              "3 g1 Cora Root-3 ^6 ^7\n"
              "4 g2 Dan Child-4\n"
              "6 g2 Abe Root-10\n"
              "7 g2 Eve Old-5\n")
        << "three generations, the first NAME line, the RINs shown";
    const ChartEvent& born = g.tree.persons[1].birth;
    EXPECT_EQ(born.wholePlace,
              "A very long place name, of a parish, of a county, of a kingdom far away");
    EXPECT_EQ(born.place.size(), 49u) << "the cut field beside the whole text";
  }
  {
    const Gathered g = gather(2, true, false, false, false);
    EXPECT_EQ(outline(g.tree), "1 g0 Living Child ^2 ^3\n2 g1 Bert Child\n3 g1 Cora Root\n");
    EXPECT_TRUE(g.tree.persons[0].birth.date.empty()) << "number 1 living: hidden";
    EXPECT_EQ(g.tree.persons[1].marriage.date, "1925") << "the dead parents shown";
  }
}

TEST(GatherWall, DecodedToUtf8) {
  WallTree tree = makeTree(2, [](uint64_t n) { return n == 1; });
  tree.persons[0].name = "Jos\xE9 \x1B";
  tree.persons[0].birth.wholePlace = "M\xFCnchen";
  const WallTree decoded = decodeWallTree(tree, Charset::Windows1252);
  EXPECT_EQ(decoded.persons[0].name, "Jos\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_EQ(decoded.persons[0].birth.wholePlace, "M\xC3\xBCnchen");
}

}  // namespace
