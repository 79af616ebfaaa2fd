#include "chart/model.h"

const char* const kLegendText[kLegendLines] = {
    "Ordinance Codes:",   "B=Baptized",         "E=Endowed", "P=Sealed to parents",
    "S=Sealed to spouse", "C=Children's ordinances",
};

namespace {

void decode(std::string& text, Charset charset) {
  std::string utf8;
  appendUtf8(charset, text, utf8);
  text.swap(utf8);
}

void decode(ChartName& name, Charset charset) {
  decode(name.given, charset);
  decode(name.middle, charset);
  decode(name.surname, charset);
}

void decode(ChartEvent& event, Charset charset) {
  decode(event.date, charset);
  decode(event.place, charset);
}

}  // namespace

ChartModel decodeChartModel(const ChartModel& chart, Charset charset) {
  ChartModel decoded = chart;
  for (ChartPerson& person : decoded.slots) {
    if (!person.present) continue;
    decode(person.name, charset);
    decode(person.nameParts, charset);
    decode(person.birth, charset);
    decode(person.marriage, charset);
    decode(person.death, charset);
  }
  decode(decoded.spouse.name, charset);
  decode(decoded.spouse.nameParts, charset);
  // gedcomName is a path of the command line, not text of the file.
  return decoded;
}

std::string shownName(const std::string& name, int32_t rin, bool showRin) {
  return showRin ? name + "-" + std::to_string(rin) : name;
}
