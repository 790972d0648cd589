/*
 * Parses the text of seq() and comp() query commands. For seq() the letter before '-' selects the
 * position; the residues become a regular expression, written forwards, backwards or, for '*',
 * both ways, which is compiled and stored in SeqPatterns with a flag for its kind. For comp() each
 * count with its bracketed residues becomes a row of a table that the query's commands share.
 * Failures give a false result and a text in error.
 */
#include "nph_korvex/input/seq_comp_commands.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace korvex {

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Appends one residue letter, '.', '[', ']' or '^' with the ambiguity codes
// spelled out ('B' and 'Z' without their own brackets inside one).
void appendSymbol(char c, bool inBracket, std::string& output) {
  // Inside a bracket the two letters join the set: "[AB]" becomes "[AND]". With brackets of their
  // own, as in "[A[ND]]", the set would end at the first ']' and a literal ']' would have to
  // follow.
  switch (c) {
    case 'X':
      output += '.';
      break;
    case 'B':
      output += inBracket ? "ND" : "[ND]";
      break;
    case 'Z':
      output += inBracket ? "EQ" : "[EQ]";
      break;
    default:
      output += c;
  }
}

bool isPatternSymbol(char c) { return isUpper(c) || c == '.' || c == '[' || c == ']' || c == '^'; }

}  // namespace

bool CSequencePattern::compile(const std::string& text, std::string& error) {
  std::string libraryText;
  if (regex.compile(text, libraryText)) {
    resultCode = 0;
    return true;
  }
  resultCode = 1;
  error = "Could not compile pattern " + text + " for sequence query : " + libraryText;
  return false;
}

bool seqToPattern(const std::string& text, std::string& output, SeqPosition kind,
                  SeqPatterns& patterns, std::string& error) {
  std::string pattern;
  bool inBracket = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == ')') continue;
    if (!isPatternSymbol(c)) {
      error = "Invalid character in sequence command: " + text;
      return false;
    }
    if (c == '[') inBracket = true;
    if (c == ']') inBracket = false;
    appendSymbol(c, inBracket, pattern);
  }
  // The length is that of the expanded pattern, not of the typed text: "K" gets no unanchored
  // copy, while "B" has become "[ND]" and gets one. The copy is stored before the caller compiles
  // the anchored pattern, so it remains if that compile fails.
  if ((kind == SeqPosition::kNTerm || kind == SeqPosition::kCTerm) && pattern.size() >= 2) {
    CSequencePattern whole;
    if (!whole.compile(pattern, error)) return false;
    patterns.wholeSequence.push_back(std::move(whole));
  }
  if (kind == SeqPosition::kNTerm) {
    output = "^" + pattern;
  } else if (kind == SeqPosition::kCTerm) {
    output = pattern + "$";
  } else {
    output = pattern;
  }
  return true;
}

// Walks from the end of text to its start; end is one past the next character to take. "A[BC]D"
// gives 'D', then the set as "[CND]", then 'A'. There is no error result: characters that are no
// pattern symbol are left out.
void reversePattern(const std::string& text, std::string& output) {
  output.clear();
  std::size_t end = text.size();
  while (end > 0) {
    const char c = text[end - 1];
    const std::size_t open = c == ']' ? text.rfind('[', end - 1) : std::string::npos;
    if (open != std::string::npos) {
      // A bracket expression is one position: reversing its characters one
      // by one would move a leading "^" to the end and turn an excluded set
      // into an included one.
      std::size_t first = open + 1;
      output += '[';
      if (first < end - 1 && text[first] == '^') {
        output += '^';
        ++first;
      }
      for (std::size_t i = end - 1; i > first; --i) {
        if (isPatternSymbol(text[i - 1]) && text[i - 1] != '[' && text[i - 1] != ']') {
          appendSymbol(text[i - 1], true, output);
        }
      }
      output += ']';
      end = open;
      continue;
    }
    // An unmatched bracket is exchanged so that the brackets stay balanced.
    if (c == '[') {
      output += ']';
    } else if (c == ']') {
      output += '[';
    } else if (isPatternSymbol(c)) {
      appendSymbol(c, false, output);
    }
    --end;
  }
}

bool parseSeqCommand(const std::string& text, SeqPatterns& patterns, std::string& error) {
  if (text.find(')') == std::string::npos) {
    error = "Missing ')' in seq()";
    return false;
  }
  const std::size_t open = text.find_first_of("(\n");
  if (open == std::string::npos || text[open] != '(') {
    error = "There's an error in your SEQ() query - no sequence information!";
    return false;
  }
  // The first test accepts a ')' anywhere, so ")(AC" gets this far; the lengths below need one
  // after the '('.
  const std::size_t close = text.find(')', open);
  if (close == std::string::npos) {
    error = "Missing ')' in seq()";
    return false;
  }
  patterns.commandTexts.push_back(text.substr(open + 1, close - open - 1));

  SeqPosition kind = SeqPosition::kBIons;
  // In "(Y-AC)" the letter stands at open + 1, the '-' at open + 2 and the residues from open + 3.
  // Without the '-', as in "(AC)", the residues start right after the '(' and the kind stays
  // kBIons.
  std::size_t residues = open + 1;
  if (open + 2 < text.size() && text[open + 2] == '-') {
    switch (std::toupper(static_cast<unsigned char>(text[open + 1]))) {
      case 'B':
        kind = SeqPosition::kBIons;
        break;
      case 'Y':
        kind = SeqPosition::kYIons;
        break;
      case 'N':
        kind = SeqPosition::kNTerm;
        break;
      case 'C':
        kind = SeqPosition::kCTerm;
        break;
      case '*':
        kind = SeqPosition::kAnywhere;
        break;
      default:
        error = "Invalid letter before '-' in seq()";
        return false;
    }
    residues = open + 3;
  }
  // Anything after the closing parenthesis belongs to no sequence.
  const std::string residueText = residues < close ? text.substr(residues, close - residues) : "";

  std::string pattern;
  if (kind == SeqPosition::kAnywhere) {
    if (patterns.anywhereCount >= kMaxSeqPatterns) {
      error = "Too many seq() commands";
      return false;
    }
    std::string reversed;
    // Built as kBIons to get neither anchors nor a wholeSequence entry.
    if (!seqToPattern(residueText, pattern, SeqPosition::kBIons, patterns, error)) return false;
    reversePattern(residueText, reversed);
    const int slot = patterns.anywhereCount;
    if (!patterns.anywhere[slot].compile(pattern, error) ||
        !patterns.anywhere[slot + kMaxSeqPatterns].compile(reversed, error)) {
      return false;
    }
    // Counted only when both directions have compiled, so a failed command leaves its slot to the
    // next one. With anywhereCount at 2, the pair goes to slots 2 and 22.
    ++patterns.anywhereCount;
    patterns.flags |= kSeqAnywhereFlag;
    return true;
  }
  // A y series grows from the C terminus, so the residues are turned round before compiling: "ABC"
  // becomes "C[ND]A".
  if (kind == SeqPosition::kYIons) {
    reversePattern(residueText, pattern);
  } else if (!seqToPattern(residueText, pattern, kind, patterns, error)) {
    return false;
  }
  // The terminal kinds have one slot each, which a further command of that kind compiles into
  // again; B and Y series are appended. A flag is raised only after its pattern has compiled.
  switch (kind) {
    case SeqPosition::kNTerm:
      if (!patterns.nTerm.compile(pattern, error)) return false;
      patterns.flags |= kSeqNTermFlag;
      return true;
    case SeqPosition::kCTerm:
      if (!patterns.cTerm.compile(pattern, error)) return false;
      patterns.flags |= kSeqCTermFlag;
      return true;
    default: {
      CSequencePattern series;
      if (!series.compile(pattern, error)) return false;
      patterns.ionSeries.push_back(std::move(series));
      patterns.flags |= kSeqIonSeriesFlag;
      return true;
    }
  }
}

namespace {

std::string quoted(const char* before, char c, const char* after) {
  return std::string(before) + c + after;
}

// The residues a comp() letter stands for.
std::string residuesOf(char upper) {
  if (upper == 'B') return "DN";
  if (upper == 'Z') return "QE";
  return std::string(1, upper);
}

}  // namespace

bool parseCompCommand(const std::string& text, std::shared_ptr<CompositionTable>& table,
                      std::string& error) {
  if (!table) table = std::make_shared<CompositionTable>();
  // Holds the residues of earlier comp() commands too, so a residue may occur once in the whole
  // query: after "(1[A])", "(2[A])" is refused.
  std::string used;
  for (const CompRow& row : table->rows) used += row.residues;

  const std::size_t open = text.find('(');
  std::size_t p = open == std::string::npos ? text.size() : open + 1;
  while (p < text.size()) {
    char c = text[p];
    if (c == ')') {
      if (p + 1 < text.size() && text[p + 1] != ' ') {
        error = "Expected a space after ')' in comp()";
        return false;
      }
      return true;
    }
    CompRow row;
    if (c == '*') {
      row.count = kCompAnyCount;
      ++p;
    } else {
      const char* start = text.c_str() + p;
      char* stop = nullptr;
      // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
      // number. It also skips leading blanks: " 3[M]" is read, while " *[M]" fails because the '*'
      // is not the first character.
      errno = 0;
      const long value = std::strtol(start, &stop, 10);
      if (stop == start || value < 0 || value > INT_MAX || errno == ERANGE) {
        error = quoted("Found '", c, "' when expecting a number or * in comp()");
        return false;
      }
      row.count = static_cast<int>(value);
      p += static_cast<std::size_t>(stop - start);
    }
    if (p >= text.size() || text[p] != '[') {
      error = "Missing '[' in your comp() command";
      return false;
    }
    ++p;
    // The first character after '[' is always a residue, so "[]" is refused.
    do {
      if (p >= text.size()) break;
      c = text[p];
      if (!std::isalpha(static_cast<unsigned char>(c))) {
        error = quoted("Invalid character '", c, "' when expecting residue letter(s) in comp()");
        return false;
      }
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // "2[B]" gives one row with residues "DN" and count 2. B also uses up both letters, so
      // "[BD]" fails at its D.
      for (const char residue : residuesOf(upper)) {
        if (used.find(residue) != std::string::npos) {
          error = quoted("Residue '", c, "' is used more than once in comp()");
          return false;
        }
        if (residue == 'B' || residue == 'X' || residue == 'Z') {
          error = quoted("Residue '", c, "' not currently allowed in comp()");
          return false;
        }
        used += residue;
        row.residues += residue;
      }
      ++p;
    } while (p < text.size() && text[p] != ']');
    if (p >= text.size() || text[p] != ']') {
      error = "Missing ']' in your comp() command";
      return false;
    }
    ++p;
    table->rows.push_back(std::move(row));
  }
  error = "Missing ')' in comp()";
  return false;
}

}  // namespace korvex
