// The wall chart's geometry.  Every place's texts are set once as a block
// of rows (wrapped at a width of so many type sizes); the tree stacks the
// blocks' boxes leaf first, the fan fits them into its sectors.
#include "render/walllayout.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

// The poster's margin, and the space between and inside boxes.
constexpr double kMargin = 36;
constexpr double kPadding = 3;
constexpr double kBoxGap = 4;
constexpr double kColumnGap = 24;

// The type of a generation, from the book's first column outward, never
// below the legible minimum; the name is set larger than the events.
constexpr double kFirstEventType = 8.6;
constexpr double kEventTypeStep = 0.4;
constexpr double kNameScale = 11.0 / 8.6;

double eventType(int generation) {
  return std::max(kWallLegibleType, kFirstEventType - kEventTypeStep * generation);
}

// The widths, in event type sizes, at which a block's texts wrap: a box of
// the tree, number 1 at the fan's centre, a tangential and a radial sector.
constexpr double kTreeWrap = 28;
constexpr double kCentreWrap = 16;
constexpr double kTangentialWrap = 13;
constexpr double kRadialWrap = 26;
// The fan's rings from this generation on set their texts along the radius.
constexpr int kFirstRadialGeneration = 4;

// A place's texts as set before they are placed: each text's x is its
// distance from the left end of its row, and its row is rows[rowOf[k]].
struct Row {
  double width = 0, height = 0;
};

struct Block {
  std::vector<WallText> texts;
  std::vector<int> rowOf;
  std::vector<Row> rows;
  double width = 0, height = 0;
  double eventSize = 0;
};

struct BlockMaker {
  const WallTree& tree;
  const WallMeasure& measure;
  Block block;
  double wrap = 0;  // the widest a row may be, in points

  int newRow(double height) {
    block.rows.push_back(Row{0, height});
    return static_cast<int>(block.rows.size()) - 1;
  }
  void put(int row, std::string text, double width, double dx, double size, bool bold,
           bool muted) {
    block.texts.push_back(WallText{std::move(text), dx, 0, size, 0, bold, muted});
    block.rowOf.push_back(row);
    block.rows[row].width = std::max(block.rows[row].width, dx + width);
  }

  // text from indent on, as rows: each as many whole words as fit the wrap
  // width (a word wider stands alone, never cut); the rows after the first
  // start where the text after label does.  first is the row to begin on
  // (-1: a new one).
  void putWrapped(int first, const std::string& label, const std::string& text, double indent,
                  double size, bool bold, bool muted) {
    const double height = size * kWallLineHeight;
    int row = first >= 0 ? first : newRow(height);
    block.rows[row].height = std::max(block.rows[row].height, height);
    std::string whole = label + text;
    const double wholeWidth = measure(whole, size, bold);
    if (indent + wholeWidth <= wrap || whole.find(' ') == std::string::npos) {
      put(row, std::move(whole), wholeWidth, indent, size, bold, muted);
      return;
    }
    const double restIndent = label.empty() ? indent : indent + measure(label, size, bold);
    const double space = measure(" ", size, bold);
    std::string line;
    double lineWidth = 0, at = indent;
    size_t from = 0;
    while (from <= whole.size()) {
      size_t end = whole.find(' ', from);
      if (end == std::string::npos) end = whole.size();
      // The label stays with the first word.
      if (from == 0 && !label.empty() && end < label.size()) end = whole.find(' ', label.size());
      if (end == std::string::npos) end = whole.size();
      if (end > from) {
        const std::string word = whole.substr(from, end - from);
        const double w = measure(word, size, bold);
        if (!line.empty() && at + lineWidth + space + w > wrap) {
          put(row, std::move(line), lineWidth, at, size, bold, muted);
          row = newRow(height);
          line.clear();
          lineWidth = 0;
          at = restIndent;
        }
        if (!line.empty()) {
          line += ' ';
          lineWidth += space;
        }
        line += word;
        lineWidth += w;
      }
      from = end + 1;
    }
    if (!line.empty()) put(row, std::move(line), lineWidth, at, size, bold, muted);
  }

  void putEvent(const char* label, const ChartEvent& event, double size) {
    std::string text;
    if (!event.date.empty()) text = event.date;
    if (!event.place.empty()) text += (text.empty() ? "" : ", ") + event.place;
    if (!text.empty()) putWrapped(-1, label, text, 0, size, false, false);
  }

  // The block of place at its generation's sizes: the Ahnentafel number and
  // the name on the first row, then the events, or a repeat's reference.
  Block make(int place, double wrapInSizes) {
    const WallPerson& person = tree.persons[place];
    const double size = eventType(person.generation);
    const double nameSize = person.repeat ? size : size * kNameScale;
    block = Block{};
    block.texts.reserve(6);
    block.rowOf.reserve(6);
    block.rows.reserve(5);
    block.eventSize = size;
    wrap = wrapInSizes * size;
    const double numberWidth = measure(person.ahnentafel, size, true);
    const int first = newRow(nameSize * kWallLineHeight);
    put(first, person.ahnentafel, numberWidth, 0, size, true, true);
    putWrapped(first, "", person.name, numberWidth + size * 0.5, nameSize, true, false);
    if (person.repeat) {
      putWrapped(-1, "", "see Ahnentafel " + tree.persons[person.firstPlace].ahnentafel, 0, size,
                 false, true);
    } else {
      putEvent("b. ", person.birth, size);
      putEvent("m. ", person.marriage, size);
      putEvent("d. ", person.death, size);
    }
    for (const Row& row : block.rows) {
      block.width = std::max(block.width, row.width);
      block.height += row.height;
    }
    return std::move(block);
  }
};

// The block's texts placed: the block's top left corner at (x, y), its rows
// running along direction rotation, each row shifted by `centred` (0 left
// aligned, 1 centred) of what it is narrower than the block.
std::vector<WallText> placeBlock(Block&& block, double x, double y, double rotation,
                                 double centred) {
  const double dx = std::cos(rotation), dy = std::sin(rotation);
  const double downX = -dy, downY = dx;  // across the rows, towards the last
  std::vector<double> middles(block.rows.size());
  double top = 0;
  for (size_t r = 0; r < block.rows.size(); ++r) {
    middles[r] = top + block.rows[r].height / 2;
    top += block.rows[r].height;
  }
  for (size_t k = 0; k < block.texts.size(); ++k) {
    WallText& t = block.texts[k];
    const Row& row = block.rows[block.rowOf[k]];
    const double along = centred * (block.width - row.width) / 2 + t.x;
    const double middle = middles[block.rowOf[k]];
    t.x = x + along * dx + middle * downX;
    t.y = y + along * dy + middle * downY;
    t.rotation = rotation;
  }
  return std::move(block.texts);
}

double smallestOf(const std::vector<WallText>& texts, double smallest) {
  for (const WallText& t : texts) smallest = std::min(smallest, t.size);
  return smallest;
}

// The tree's vertical stacking: each place's subtree is drawn as a contour,
// the top and bottom of its boxes in each column from its own on, relative
// to the middle of its own box.  A place's parents' contours are stacked
// father above mother as close as their columns allow; the place's box is
// centred between the middles of their boxes.
struct Extent {
  double top, bottom;
};

}  // namespace

WallLayout layoutWallTree(const WallTree& tree, const WallMeasure& measure) {
  WallLayout layout;
  layout.style = WallStyle::tree;
  const size_t n = tree.persons.size();
  if (n == 0) return layout;

  BlockMaker maker{tree, measure, {}, 0};
  std::vector<Block> blocks(n);
  int columns = 0;
  for (size_t i = 0; i < n; ++i) {
    blocks[i] = maker.make(static_cast<int>(i), kTreeWrap);
    columns = std::max(columns, tree.persons[i].generation + 1);
  }
  std::vector<double> columnWidth(columns, 0), columnX(columns, kMargin);
  for (size_t i = 0; i < n; ++i) {
    double& w = columnWidth[tree.persons[i].generation];
    w = std::max(w, blocks[i].width + 2 * kPadding);
  }
  for (int g = 1; g < columns; ++g) columnX[g] = columnX[g - 1] + columnWidth[g - 1] + kColumnGap;

  // Leaf first: a parent's index is greater than its child's.
  std::vector<std::vector<Extent>> contour(n);
  std::vector<double> toFather(n, 0), toMother(n, 0);  // middles, from the child's
  for (size_t k = n; k-- > 0;) {
    const WallPerson& person = tree.persons[k];
    const double half = (blocks[k].height + 2 * kPadding) / 2;
    std::vector<Extent> own{{-half, half}};
    const int f = person.father, m = person.mother;
    std::vector<Extent>* above = f >= 0 ? &contour[f] : nullptr;
    std::vector<Extent>* below = m >= 0 ? &contour[m] : nullptr;
    double shiftAbove = 0, shiftBelow = 0;
    if (above && below) {
      double apart = 0;
      for (size_t c = 0; c < std::min(above->size(), below->size()); ++c) {
        apart = std::max(apart, (*above)[c].bottom - (*below)[c].top + kBoxGap);
      }
      shiftAbove = -apart / 2;
      shiftBelow = apart / 2;
      toFather[k] = shiftAbove;
      toMother[k] = shiftBelow;
    }
    for (auto [parent, shift] : {std::pair{above, shiftAbove}, std::pair{below, shiftBelow}}) {
      if (!parent) continue;
      for (size_t c = 0; c < parent->size(); ++c) {
        const Extent e{(*parent)[c].top + shift, (*parent)[c].bottom + shift};
        if (own.size() <= c + 1) {
          own.push_back(e);
        } else {
          own[c + 1].top = std::min(own[c + 1].top, e.top);
          own[c + 1].bottom = std::max(own[c + 1].bottom, e.bottom);
        }
      }
      std::vector<Extent>().swap(*parent);
    }
    contour[k] = std::move(own);
  }

  // From number 1 down the indexes: the middles of the boxes.
  std::vector<double> middle(n, 0);
  for (size_t k = 0; k < n; ++k) {
    const WallPerson& person = tree.persons[k];
    if (person.father >= 0) middle[person.father] = middle[k] + toFather[k];
    if (person.mother >= 0) middle[person.mother] = middle[k] + toMother[k];
  }
  double top = 0, bottom = 0;
  for (const Extent& e : contour[0]) {
    top = std::min(top, e.top);
    bottom = std::max(bottom, e.bottom);
  }
  const double offset = kMargin - top;

  layout.boxes.reserve(n);
  layout.smallestType = kFirstEventType * kNameScale;
  for (size_t k = 0; k < n; ++k) {
    const WallPerson& person = tree.persons[k];
    const int g = person.generation;
    const double h = blocks[k].height + 2 * kPadding;
    WallBox box;
    box.place = static_cast<int>(k);
    box.rect = WallRect{columnX[g], middle[k] + offset - h / 2, columnWidth[g], h};
    box.typeSize = blocks[k].eventSize;
    box.lines = static_cast<int>(blocks[k].rows.size());
    box.texts = placeBlock(std::move(blocks[k]), box.rect.x + kPadding, box.rect.y + kPadding, 0, 0);
    layout.smallestType = smallestOf(box.texts, layout.smallestType);
    layout.boxes.push_back(std::move(box));
  }
  for (size_t k = 0; k < n; ++k) {
    const WallRect& child = layout.boxes[k].rect;
    const double startX = child.x + child.w, startY = child.y + child.h / 2;
    const double bend = startX + kColumnGap / 2;
    for (int parent : {tree.persons[k].father, tree.persons[k].mother}) {
      if (parent < 0) continue;
      const WallRect& to = layout.boxes[parent].rect;
      const double endY = to.y + to.h / 2;
      layout.lines.push_back(WallLine{{{startX, startY}, {bend, startY}, {bend, endY}, {to.x, endY}}});
    }
  }
  layout.width = columnX[columns - 1] + columnWidth[columns - 1] + kMargin;
  layout.height = bottom - top + 2 * kMargin;
  return layout;
}

namespace {

// A fan's block in its ring: the radius (of the block's middle, along the
// sector's middle) and the turn at which it is set.
struct FanBlock {
  int place;
  double a0, a1;  // the sector's angles
  Block block;
};

// How far out a block may stand in a sector of half angle halfAngle: the
// least and the most radius of its middle, for a ring from r0 to r1 (r1
// infinite while the ring is being sized).  Tangential: the rows across
// the radius, the block width w along the arc and height h along the
// radius; radial the other way round.
struct Span {
  double least, most;
};
Span spanIn(const Block& b, bool radial, double halfAngle, double r0, double r1) {
  const double along = radial ? b.width : b.height;   // along the radius
  const double across = radial ? b.height : b.width;  // across it
  const double inner = std::max(r0 + kPadding, (across / 2 + kPadding) / std::tan(halfAngle));
  const double outer = r1 - kPadding;
  const double most = outer * outer > across * across / 4
                          ? std::sqrt(outer * outer - across * across / 4) - along / 2
                          : -1;
  return {inner + along / 2, most};
}

// The outer radius a ring needs for the block at its least radius.
double ringNeeds(const Block& b, bool radial, double halfAngle, double r0) {
  const double along = radial ? b.width : b.height;
  const double across = radial ? b.height : b.width;
  const double middle = spanIn(b, radial, halfAngle, r0, 0).least;
  return std::hypot(middle + along / 2, across / 2) + kPadding;
}

}  // namespace

WallLayout layoutWallFan(const WallTree& tree, const WallMeasure& measure) {
  WallLayout layout;
  layout.style = WallStyle::fan;
  if (tree.persons.empty()) return layout;
  BlockMaker maker{tree, measure, {}, 0};
  std::vector<std::vector<FanBlock>> rings;
  for (size_t i = 0; i < tree.persons.size(); ++i) {
    const WallPerson& person = tree.persons[i];
    const int g = person.generation;
    if (g >= kWallFanMaxGenerations) continue;
    if (static_cast<int>(rings.size()) <= g) rings.resize(g + 1);
    const double wrap = g == 0 ? kCentreWrap
                        : g < kFirstRadialGeneration ? kTangentialWrap
                                                     : kRadialWrap;
    // Its place in its generation, from the all-fathers line at the left.
    const double k = static_cast<double>(std::stoull(person.ahnentafel) - (1ull << g));
    const double width = kPi / static_cast<double>(1ull << g);
    rings[g].push_back(FanBlock{static_cast<int>(i), kPi + k * width, kPi + (k + 1) * width,
                                maker.make(static_cast<int>(i), wrap)});
  }

  // Number 1's half disc holds its block upright above the centre; every
  // ring starts where the one inside ends and is as deep as its blocks need.
  layout.rings.resize(rings.size());
  const Block& centre = rings[0][0].block;
  layout.rings[0] = {0, std::hypot(centre.width / 2, centre.height + kPadding) + kPadding};
  for (size_t g = 1; g < rings.size(); ++g) {
    const bool radial = static_cast<int>(g) >= kFirstRadialGeneration;
    const double halfAngle = kPi / static_cast<double>(1ull << g) / 2;
    const double r0 = layout.rings[g - 1].r1;
    double r1 = r0 + kPadding * 2;
    for (const FanBlock& fb : rings[g]) r1 = std::max(r1, ringNeeds(fb.block, radial, halfAngle, r0));
    layout.rings[g] = {r0, r1};
  }
  const double radius = layout.rings.back().r1;
  const double cx = kMargin + radius, cy = kMargin + radius;
  layout.width = 2 * (kMargin + radius);
  layout.height = cy + kMargin;

  layout.smallestType = kFirstEventType * kNameScale;
  for (size_t g = 0; g < rings.size(); ++g) {
    const bool radial = static_cast<int>(g) >= kFirstRadialGeneration;
    const WallRing& ring = layout.rings[g];
    for (FanBlock& fb : rings[g]) {
      WallSector sector{fb.place, cx, cy, ring.r0, ring.r1, fb.a0, fb.a1,
                        fb.block.eventSize, radial, {}};
      Block& b = fb.block;
      if (g == 0) {
        sector.texts = placeBlock(std::move(b), cx - b.width / 2, cy - kPadding - b.height, 0, 1);
      } else {
        const double middleAngle = (fb.a0 + fb.a1) / 2;
        const Span span = spanIn(b, radial, (fb.a1 - fb.a0) / 2, ring.r0, ring.r1);
        assert(span.least <= span.most + 1e-6);
        const double rho = (span.least + span.most) / 2;
        const double px = cx + rho * std::cos(middleAngle), py = cy + rho * std::sin(middleAngle);
        // Tangential rows read left to right with their tops outward;
        // radial ones read towards the centre on the left half and
        // outward on the right, never upside down.
        const double rotation = !radial                        ? middleAngle + kPi / 2
                                : middleAngle < 1.5 * kPi ? middleAngle + kPi
                                                          : middleAngle;
        const double c = std::cos(rotation), s = std::sin(rotation);
        // The block's top left corner as turned: back half its width along
        // the rows and half its height across them.
        const double x = px - c * b.width / 2 + s * b.height / 2;
        const double y = py - s * b.width / 2 - c * b.height / 2;
        sector.texts = placeBlock(std::move(b), x, y, rotation, 1);
      }
      layout.smallestType = smallestOf(sector.texts, layout.smallestType);
      layout.sectors.push_back(std::move(sector));
    }
  }
  return layout;
}

namespace {

struct PaperSize {
  const char* name;
  double width, height;  // upright, in points
};
constexpr PaperSize kPapers[] = {
    {"letter", 612, 792},         {"a4", 595.276, 841.89},      {"a3", 841.89, 1190.551},
    {"a2", 1190.551, 1683.78},    {"a1", 1683.78, 2383.937},    {"a0", 2383.937, 3370.394},
};

const PaperSize* paperNamed(const std::string& name) {
  for (const PaperSize& p : kPapers) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

std::string inches(double points) {
  char text[32];
  snprintf(text, sizeof text, "%.0f", std::ceil(points / 72));
  return text;
}

}  // namespace

std::string wallRefusal(WallStyle style, int generations, const std::string& paperName) {
  if (generations < kWallMinGenerations || generations > kWallMaxGenerations) {
    return "A wall chart has " + std::to_string(kWallMinGenerations) + " to " +
           std::to_string(kWallMaxGenerations) + " generations, not " +
           std::to_string(generations);
  }
  if (style == WallStyle::fan && generations > kWallFanMaxGenerations) {
    return "A fan has at most " + std::to_string(kWallFanMaxGenerations) +
           " generations, not " + std::to_string(generations) +
           ": ask for fewer or for the tree";
  }
  const bool known = paperName == "fit" || paperNamed(paperName) ||
                     paperName == "tiled-letter" || paperName == "tiled-a4";
  if (!known) {
    return "Unknown wall chart paper " + paperName +
           ": fit, a0, a1, a2, a3, letter, a4, tiled-letter or tiled-a4";
  }
  return {};
}

WallPage wallPageFor(const WallLayout& layout, const std::string& paperName) {
  WallPage page;
  const double longSide = std::max(layout.width, layout.height);
  const double shortSide = std::min(layout.width, layout.height);
  const bool tiled = paperName.starts_with("tiled-");
  const PaperSize* paper = paperNamed(tiled ? paperName.substr(6) : paperName);
  assert(paper || paperName == "fit");
  if (tiled) {
    page.tiled = true;
    if (longSide > kWallFitMost || shortSide > kWallFitLeast) {
      page.why = "The wall chart would be " + inches(layout.width) + " x " +
                 inches(layout.height) + " in, more than a poster of " +
                 inches(kWallFitLeast) + " x " + inches(kWallFitMost) +
                 " in: ask for fewer generations";
      return page;
    }
    // The sheets upright or turned, whichever takes fewer.
    auto sheets = [&](double w, double h) {
      return tileWall(layout, w, h, kWallSheetMargin, kWallSheetOverlap).size();
    };
    const bool turned = sheets(paper->height, paper->width) < sheets(paper->width, paper->height);
    page.width = turned ? paper->height : paper->width;
    page.height = turned ? paper->width : paper->height;
    page.ok = true;
    return page;
  }
  if (!paper) {
    page.scale = std::min({1.0, kWallFitMost / longSide, kWallFitLeast / shortSide});
    page.width = layout.width * page.scale;
    page.height = layout.height * page.scale;
  } else {
    const bool turned = layout.width > layout.height;
    page.width = turned ? paper->height : paper->width;
    page.height = turned ? paper->width : paper->height;
    page.scale = std::min(page.width / layout.width, page.height / layout.height);
  }
  const double printed = layout.smallestType * page.scale;
  if (printed < kWallLegibleType - 1e-9) {
    char text[160];
    snprintf(text, sizeof text, "The wall chart's smallest text would print at %.1f pt on %s, "
             "below the legible %g pt: ask for larger paper, fewer generations or tiled paper",
             printed, paperName.c_str(), kWallLegibleType);
    page.why = text;
    return page;
  }
  page.ok = true;
  return page;
}

std::vector<WallSheet> tileWall(const WallLayout& layout, double sheetW, double sheetH,
                                double margin, double overlap) {
  const double w = sheetW - 2 * margin, h = sheetH - 2 * margin;
  assert(w > overlap && h > overlap && overlap >= 0);
  auto count = [overlap](double poster, double each) {
    return poster <= each ? 1 : static_cast<int>(std::ceil((poster - overlap) / (each - overlap)));
  };
  const int columns = count(layout.width, w), rows = count(layout.height, h);
  std::vector<WallSheet> sheets;
  sheets.reserve(static_cast<size_t>(rows) * columns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      sheets.push_back(WallSheet{r * columns + c + 1, r + 1, c + 1,
                                 WallRect{c * (w - overlap), r * (h - overlap), w, h}});
    }
  }
  return sheets;
}
