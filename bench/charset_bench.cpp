// Decodes N fields of a few dozen bytes each (names and places, a quarter
// of them with accented letters) from every character set to UTF-8, the
// way a run decodes each field it reads, and prints nanoseconds a field.
// For the single-byte sets it also times glibc's iconv called on each
// field, the cost the decoder's lookup of iconv's mapping avoids.
// Usage: charset_bench N  (default 2000000)
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/charset.h"

namespace {

// Fields in the bytes of one set: the accented letter of each given by its
// bytes in that set.
std::vector<std::string> fieldsIn(const char* accented, size_t count) {
  const char* const plain[] = {"Smith, John Henry", "Boston, Suffolk, Massachusetts, USA",
                               "ABT 1 JAN 1800", "Jones, Mary Elizabeth"};
  std::vector<std::string> fields;
  fields.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (i % 4 == 3) {
      fields.push_back(std::string("M") + accented + "ller, Anna " + accented + "rsula, Hamburg");
    } else {
      fields.push_back(plain[i % 3]);
    }
  }
  return fields;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void timeDecoder(const char* name, Charset charset, const char* accented, size_t count) {
  const std::vector<std::string> fields = fieldsIn(accented, count);
  std::string out;
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& field : fields) {
    out.clear();
    appendUtf8(charset, field, out);
    bytes += out.size();
  }
  double seconds = secondsSince(start);
  printf("%-14s %7.1f ns/field  (%zu bytes out)\n", name, seconds * 1e9 / count, bytes);
}

void timeIconvPerField(const char* name, const char* accented, size_t count) {
  const std::vector<std::string> fields = fieldsIn(accented, count);
  iconv_t converter = iconv_open("UTF-8", name);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    printf("%-14s no converter\n", name);
    return;
  }
  std::string out;
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& field : fields) {
    out.resize(field.size() * 4);
    char* in = const_cast<char*>(field.data());
    size_t inLeft = field.size();
    char* at = out.data();
    size_t outLeft = out.size();
    iconv(converter, &in, &inLeft, &at, &outLeft);
    bytes += out.size() - outLeft;
  }
  double seconds = secondsSince(start);
  iconv_close(converter);
  printf("iconv %-8s %7.1f ns/field  (%zu bytes out)\n", name, seconds * 1e9 / count, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 2000000;
  timeDecoder("UTF-8", Charset::Utf8, "\xC3\xBC", count);
  timeDecoder("ANSEL", Charset::Ansel, "\xE8u", count);
  timeDecoder("Windows-1252", Charset::Windows1252, "\xFC", count);
  timeDecoder("CP437", Charset::Cp437, "\x81", count);
  timeDecoder("Mac Roman", Charset::MacRoman, "\x9F", count);
  timeIconvPerField("CP1252", "\xFC", count);
  timeIconvPerField("IBM437", "\x81", count);
  timeIconvPerField("MACINTOSH", "\x9F", count);
  return 0;
}
