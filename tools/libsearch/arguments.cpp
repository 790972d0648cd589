/*
 * Turns the words of the command line into a LibSearchArguments, or into a message that names the
 * word at fault. parseArguments walks the list once, taking a word and its value together, and
 * checks at the end that the required options were given. Numbers go through two strict readers
 * that refuse a value with anything left over.
 */
#include "libsearch/arguments.h"

#include <charconv>
#include <cmath>

namespace korvex::libsearch {
namespace {

// The whole text must be one number: "0.5x" stops at the x and is refused. The reader also accepts
// "inf" and "nan", which the finite check turns away.
bool readNumber(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto [last, problem] = std::from_chars(text.data(), end, value);
  return problem == std::errc() && last == end && std::isfinite(value) && value >= 0;
}

// A count starts at 1, so "0" is refused, as is a number too large for an int.
bool readCount(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  const auto [last, problem] = std::from_chars(text.data(), end, value);
  return problem == std::errc() && last == end && value >= 1;
}

bool isIgnoredFlag(const std::string& word) {
  return word == "m" || word == "a" || word == "P" || word.starts_with("/Num") ||
         word.starts_with("/Out");
}

}  // namespace

std::string usageText() {
  return "usage: korvex-libsearch (/Z | /ZPPM) TOL [(/M | /MPPM) TOL] /LIB BLOCKFILE /INP MGF\n"
         "                        /OUTTAB TSV [/HITS N] [/MinMF SCORE]\n";
}

bool parseArguments(const std::vector<std::string>& args, LibSearchArguments& parsed,
                    std::string& error) {
  bool precursor = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // These flags stand alone, so they are skipped before a value is taken; otherwise they would
    // swallow the next word.
    if (isIgnoredFlag(word)) continue;
    // An unknown word at the very end also lands here, hence the two reasons in the message.
    if (i + 1 >= args.size()) {
      error = "unknown word or missing value: " + word;
      return false;
    }
    // The index moves past the value, which is never looked at as an option itself.
    const std::string& value = args[++i];
    bool ok = true;
    if (word == "/Z" || word == "/ZPPM") {
      ok = readNumber(value, parsed.precursorTolerance);
      parsed.precursorInPpm = word == "/ZPPM";
      // Zero is a valid tolerance and also the default, so only this flag can tell that one was
      // given.
      precursor = true;
    } else if (word == "/M" || word == "/MPPM") {
      ok = readNumber(value, parsed.fragmentTolerance);
      parsed.fragmentInPpm = word == "/MPPM";
    } else if (word == "/LIB") {
      parsed.blockFile = value;
    } else if (word == "/INP") {
      parsed.inputFile = value;
    } else if (word == "/OUTTAB") {
      parsed.outputFile = value;
    } else if (word == "/HITS") {
      ok = readCount(value, parsed.hits);
    } else if (word == "/MinMF") {
      ok = readNumber(value, parsed.minimumScore);
    } else {
      error = "unknown word: " + word;
      return false;
    }
    if (!ok) {
      error = "unreadable value of " + word + ": " + value;
      return false;
    }
  }
  if (!precursor || parsed.blockFile.empty() || parsed.inputFile.empty() ||
      parsed.outputFile.empty()) {
    error = "/Z or /ZPPM, /LIB, /INP and /OUTTAB are needed";
    return false;
  }
  return true;
}

}  // namespace korvex::libsearch
