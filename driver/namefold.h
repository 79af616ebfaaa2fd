// Names folded for sorting and matching: case and accents ignored.
#pragma once

#include <string>
#include <string_view>

// The text in lower case with the accented Latin letters of UTF-8 (Latin-1
// Supplement and Latin Extended-A) and of Latin-1 single bytes replaced by
// their plain letters ("Ä" and "ä" give "a", "ß" "ss", "Œ" "oe"), so that
// they sort beside them.  Other bytes stay as they are.
std::string foldName(std::string_view text);
// The same, appended to out.
void appendFoldedName(std::string& out, std::string_view text);
