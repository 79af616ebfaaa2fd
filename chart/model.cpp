#include "chart/model.h"

const char* const kLegendText[kLegendLines] = {
    "Ordinance Codes:",   "B=Baptized",         "E=Endowed", "P=Sealed to parents",
    "S=Sealed to spouse", "C=Children's ordinances",
};

std::string shownName(const std::string& name, int32_t rin, bool showRin) {
  return showRin ? name + "-" + std::to_string(rin) : name;
}
