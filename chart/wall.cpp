#include "chart/wall.h"

WallTree gatherWall(RecordIndex&, const RunContext&, int32_t, int generations) {
  WallTree tree;
  tree.generations = generations;
  return tree;
}

WallTree decodeWallTree(const WallTree& tree, Charset) { return tree; }
