// Scanning the value part of a korvex.dat key line the way the Taxonomy,
// Cluster and Cron readers need it: the number or word that follows the key
// word, the text after a key, and lists of pieces between separator
// characters. Nothing here depends on the process locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessolin::linescan {

// Index of the first character at or after pos that is not a blank or tab.
std::size_t skipBlanks(std::string_view text, std::size_t pos);

// The decimal number that follows the line's first word and the white space
// after it; nothing when no digit is there ("Key 12" gives 12, "Key" and
// "Key x" give nothing).
std::optional<int> numberAfterFirstWord(std::string_view line);

// The second white-space delimited word of the line; empty when there is none.
std::string secondWord(std::string_view line);

// The text after the first keyLength characters and the blanks and tabs that
// follow them.
std::string_view valueAfterKey(std::string_view line, std::size_t keyLength);

// What separates the items of a list value: blanks, commas and tabs.
inline constexpr std::string_view kListSeparators = " ,\t";

// The pieces between any of the separator characters, empty pieces skipped.
std::vector<std::string> splitPieces(std::string_view text, std::string_view separators);

// ASCII upper case, whatever the process locale.
std::string toUpper(std::string_view text);

}  // namespace tessolin::linescan
