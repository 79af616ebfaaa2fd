// Names, dates and places cut to the chart's narrow fields; today's date;
// two small text operations shared by several modules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gedcom/records.h"
#include "platform/stream.h"

// Lengths, cuts and fills of the texts of the chart and the name lines, in
// characters: code points when the file's text is UTF-8 (textIsUtf8), bytes
// otherwise.
size_t textLength(std::string_view text);
// The byte length of the first chars characters of text.
size_t textPrefixBytes(std::string_view text, size_t chars);
// The first chars characters of text (all of it when it has fewer),
// appended to a text the caller keeps.
void appendTextCut(std::string& to, std::string_view text, size_t chars);

// Writers for the lines formatted for every person entered, which are built
// in place rather than from temporaries: each puts its text at `at`, in a
// buffer the caller has sized for it, and returns the end of what it put.
char* putBytes(char* at, std::string_view text);
// Text filled with fill on the left to width characters (a text as wide
// or wider stays as it is): at most text.size() + width bytes.
char* putPadLeft(char* at, std::string_view text, size_t width, char fill = ' ');
// The text from start to end, already in the buffer, filled with blanks on
// the right to width characters: at most width more bytes.
char* padRightInPlace(char* start, char* end, size_t width);
// A number as printf's "%*ld" puts it (blanks before it, to width) and as
// "%.*d" does (zeros between its sign and its digits, to a precision of at
// least 1): at most width + kNumberBytes bytes.
constexpr size_t kNumberBytes = 20;  // a long's sign and 19 digits
char* putNumber(char* at, long n, size_t width);
char* putDigits(char* at, long n, size_t precision);

// Widths of the sheet's fields: a name or value is put with at most
// kFieldLimit characters; names and places are made to fit kNameLimit - 1.
constexpr int kFieldLimit = 36;
constexpr int kNameLimit = 31;

// Month texts of todayDate by month number; 0 is "NOMONTH".
extern const char* const monthNames[13];

// Removes trailing blanks; the first character is never removed.
void trimRight(std::string& text);
// Next line of at most n-1 characters without its line feed; false at the end.
bool readLine(std::string& line, int n, Stream* s);
std::string todayDate();
// The name given name first, cut to limit - 1 characters: the middle names
// go first (down to one letter), then the given name (down to one letter),
// then the surname.
std::string chartName(std::string_view given, std::string_view middle, std::string_view surname,
                      int limit);
std::string chartName(const Person& person, int limit);
void appendChartName(std::string& to, std::string_view given, std::string_view middle,
                     std::string_view surname, int limit);
// The name surname first, then the given name and the middle names, one
// blank before each of those there are.
std::string indexName(const Person& person);
// The same from the name's fields: given.size() + middle.size() +
// surname.size() + 2 bytes at most.
char* putIndexName(char* at, std::string_view given, std::string_view middle,
                   std::string_view surname);
std::string eventDate(const Event& event);
std::string placeText(std::string_view place, int limit);
void appendPlaceText(std::string& to, std::string_view place, int limit);
