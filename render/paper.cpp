/*
 * Matches paper names exactly, case included; other text leaves paper unchanged.
 */
#include "render/paper.h"

bool parsePaper(const std::string& text, Paper& paper) {
  if (text == "letter") {
    paper = Paper::Letter;
  } else if (text == "a4") {
    paper = Paper::A4;
  } else {
    return false;
  }
  return true;
}
