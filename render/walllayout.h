// Where everything of a wall chart stands: pure geometry in points, origin
// at the top left of the poster, y growing downwards, no drawing.  The
// drawing side measures texts for the layout (WallMeasure) and then draws
// exactly the texts, boxes, sectors and lines given here; paper and tiling
// scale and cut the poster.  The rules are described in doc/wall-chart.md.
//
// The layout reads of every place its name, Ahnentafel number and the
// events' date and place fields as given: the caller sets them to what is
// shown (the book's readable date and place) before laying out.
//
// Beyond boxes, sectors and lines the layout places every text itself
// (WallText: what, where, how large, how turned), so that the drawing side
// wraps and positions nothing; it gives the fan's rings for outlining the
// empty sectors, the paper's and the sheets' constants, wallRefusal for
// the options, and WallPage::tiled.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chart/wall.h"

struct WallRect {
  double x, y, w, h;
};

enum class WallStyle { tree, fan };

// The most generations a fan has.
constexpr int kWallFanMaxGenerations = 10;
// The smallest type legible at print size, in points (the book's).
constexpr double kWallLegibleType = 6.0;
// Text lines are this many times their type size apart.
constexpr double kWallLineHeight = 1.25;

// One line of text, drawn in one piece: (x, y) is its left end at the
// middle of its line height, rotation (radians, as cairo's: clockwise on
// the page) turns it about that point.  bold for a name; muted for the
// Ahnentafel number and the "see Ahnentafel N" of a repeat.
struct WallText {
  std::string text;
  double x = 0, y = 0;
  double size = 0;
  double rotation = 0;
  bool bold = false;
  bool muted = false;
};

// A box of the tree; place indexes WallTree::persons.  lines is the number
// of text rows in it (the Ahnentafel number and the name share the first).
struct WallBox {
  int place = -1;
  WallRect rect;
  double typeSize = 0;  // of its events; its name a little larger
  int lines = 0;
  std::vector<WallText> texts;
};

// A sector of the fan: between radii r0 and r1 about (cx, cy), from angle
// a0 to a1 (radians as cairo's: 0 along +x, growing clockwise on the page;
// the fan spans pi at the left to 2 pi at the right, number 1's half disc
// r0 0).  radial: its texts run along the radius.
struct WallSector {
  int place = -1;
  double cx = 0, cy = 0, r0 = 0, r1 = 0, a0 = 0, a1 = 0;
  double typeSize = 0;
  bool radial = false;
  std::vector<WallText> texts;
};

// An elbow line from a child's box to a parent's: from the middle of the
// child's right edge across, along, and on to the middle of the parent's
// left edge.
struct WallLine {
  std::vector<std::pair<double, double>> points;
};

// A fan's rings, generation by generation (number 1's half disc first),
// for the drawing side to outline the empty sectors as well.
struct WallRing {
  double r0 = 0, r1 = 0;
};

struct WallLayout {
  WallStyle style = WallStyle::tree;
  double width = 0, height = 0;  // the poster, margins included
  std::vector<WallBox> boxes;    // tree
  std::vector<WallSector> sectors;  // fan
  std::vector<WallRing> rings;      // fan
  std::vector<WallLine> lines;      // tree
  double smallestType = 0;          // the smallest type size of any text drawn
};

// Text width in points of utf8 set at typeSize: the drawing side passes
// Pango's, tests a fixed advance.
using WallMeasure = std::function<double(const std::string& utf8, double typeSize, bool bold)>;

WallLayout layoutWallTree(const WallTree& tree, const WallMeasure& measure);
// Up to kWallFanMaxGenerations generations: deeper places are left out
// (wallRefusal refuses such a fan before it is gathered).
WallLayout layoutWallFan(const WallTree& tree, const WallMeasure& measure);

// The papers: "fit" (one page of the poster's size, at most kWallFitMost
// on its long side and kWallFitLeast on its short one, else scaled down to
// them), "a0" to "a3", "letter" and "a4" (the poster scaled to one page of
// that size, turned to the poster's shape), "tiled-letter" and "tiled-a4"
// (the poster at its size, cut into sheets of that paper by tileWall).
constexpr double kWallFitMost = 500 * 72.0;
constexpr double kWallFitLeast = 200 * 72.0;
// A tiled sheet: the margin left blank at every edge, and how far each
// sheet repeats its neighbour's edge of the poster.
constexpr double kWallSheetMargin = 18;
constexpr double kWallSheetOverlap = 36;

// The message refusing a wall chart's options (without a line end), empty
// when they are fine: generations outside kWallMinGenerations to
// kWallMaxGenerations, a fan of more than kWallFanMaxGenerations, a paper
// that is none of the names above.  The driver asks before it gathers.
std::string wallRefusal(WallStyle style, int generations, const std::string& paperName);

// The page the poster goes on: its size in points and the scale the poster
// is drawn at (poster points to page points; for tiled paper the sheet and
// 1).  Not ok, with the message why (without a line end), when the
// smallest text would print below kWallLegibleType.
struct WallPage {
  double width = 0, height = 0, scale = 1;
  bool ok = false;
  bool tiled = false;
  std::string why;
};
WallPage wallPageFor(const WallLayout& layout, const std::string& paperName);

// The sheets of a tiled poster, numbered from 1 row by row from the top
// left: each prints area (in poster points, overlap included) inside its
// margins at scale 1.  Neighbours share `overlap` points of the poster.
struct WallSheet {
  int number = 0, row = 0, column = 0;  // row and column from 1
  WallRect area;
};
std::vector<WallSheet> tileWall(const WallLayout& layout, double sheetW, double sheetH,
                                double margin, double overlap);
