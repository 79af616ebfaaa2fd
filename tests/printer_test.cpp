// Printer control bytes around a chart sheet, and the page break.
#include <gtest/gtest.h>

#include "run/settings.h"
#include "printer/printer.h"
#include "support/test_support.h"

namespace {

std::string bytesWritten(int printerType, void (*write)(Stream*, const RunContext&)) {
  TempDir dir;
  RunContext run;
  run.settings.printerType = static_cast<int16_t>(printerType);
  Stream* s = streamOpen("p.txt", "w");
  write(s, run);
  EXPECT_EQ(streamClose(s), 0);
  return readFile("p.txt");
}

TEST(Printer, ControlBytesByType) {
  const std::string hpHead = "\x1b&l6D\x1b(8U\x1b(s0P";
  const struct {
    int type;
    std::string setup;
    std::string reset;
  } cases[] = {
      {0, "\x0f", "\x12"},
      {1, hpHead + "\x1b&k2S", hpHead + "\x1b&k0S"},
      {-1, "", ""},
      {7, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(bytesWritten(c.type, printerSetup), c.setup);
    EXPECT_EQ(bytesWritten(c.type, printerReset), c.reset);
    EXPECT_EQ(bytesWritten(c.type, [](Stream* s, const RunContext&) { writeFormFeed(s); }),
              "\x0c");
  }
  EXPECT_EQ(hpHead.size() + 5, 19u);
}

}  // namespace
