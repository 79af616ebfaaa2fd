#include "render/walllayout.h"

WallLayout layoutWallTree(const WallTree&, const WallMeasure&) { return {}; }
WallLayout layoutWallFan(const WallTree&, const WallMeasure&) {
  WallLayout layout;
  layout.style = WallStyle::fan;
  return layout;
}
std::string wallRefusal(WallStyle, int, const std::string&) { return {}; }
WallPage wallPageFor(const WallLayout&, const std::string&) { return {}; }
std::vector<WallSheet> tileWall(const WallLayout&, double, double, double, double) { return {}; }
