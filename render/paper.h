// The paper of the PDF chart book (--paper).  Kept apart from the book's
// renderer, which is loaded only when a book is written.
#pragma once

#include <string>

enum class Paper { Letter, A4 };

// "letter" or "a4"; false for any other text.
bool parsePaper(const std::string& text, Paper& paper);
