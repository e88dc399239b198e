#pragma once
// A list of conversions, one argument list of `qorva convert` per line. A
// line is cut into words the way a shell cuts a simple command, and no
// further: blanks separate words, 'single quotes' keep everything, "double
// quotes" keep everything but \" \\ \$ \` (which drop their backslash), a
// backslash outside quotes keeps the next character, and # at the start of a
// word begins a comment. Nothing is expanded and no shell runs.
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

struct BatchLine {
    int number = 0;                  // in the file, from 1
    std::string text;                // as written
    std::vector<std::string> words;  // the arguments
    std::string error;               // not empty: the line cannot be cut into words
};

// The words of one line; false with `why` when a quote is not closed or the
// line ends in a backslash.
bool splitWords(std::string_view line, std::vector<std::string>& words, std::string& why);

// The lines of a list that hold a conversion: blank lines and comments left
// out, a line that cannot be cut kept with its error.
std::vector<BatchLine> parseBatchList(std::string_view text);

}  // namespace qorva
