/*
 * Turns the lines of an options section into typed values, stored lines and warnings. readSection
 * passes each line to readLine, which stores it, splits off the key and sends it to applyKey when
 * the key has a table row, or else to applyFamily, which knows keys by prefix. finish validates
 * the families once the last line is in. applyDefaults fills the same fields from the same table
 * and has to come before reading, because several rules keep the current value on bad input.
 * Special keys go through readSpecial in both cases, so their defaults are parsed like values from
 * a file.
 */
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <vector>

#include "kxparser/common/kx_charclass.h"
#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/kx_configtext.h"
#include "kxparser/configfiles/kx_linescan.h"

namespace tessolin {
namespace {

using Key = kx_optionkey;

constexpr int kBadOptionsLine = 0x606;
constexpr int kEmptyIcatFilter = 0x620;

constexpr std::string_view kExecAfterSearchPrefix = "ExecAfterSearch_";
constexpr std::string_view kColumnArrangementPrefix = "ReportBuilderColumnArrangement_";
constexpr std::string_view kColourSchemePrefix = "SpectrumViewerColourScheme_";
// Longest sender name kept from EmailFromTextName.
constexpr std::size_t kMaxQuotedNameLength = 256;
// UnixDirPerm when its value is not an octal number: rwx for everyone.
constexpr int kAllPermissions = 0777;
// KorvexFileProcessingThreads value that is kept as it stands.
constexpr int kAllThreads = -100;
// Asks for the default number of threads, so it is replaced by the default without a warning.
constexpr int kDefaultThreadsMarker = -1;
// A PrecursorCutOut of one value is accepted only this close to -1 (off).
constexpr double kCutOutOffTolerance = 0.01;

std::string_view skipLeading(std::string_view text, std::string_view characters) {
  const std::size_t begin = text.find_first_not_of(characters);
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin);
}

// Pieces between separators; empty pieces are skipped, as strtok does.
std::vector<std::string_view> tokens(std::string_view text) {
  // The pieces are views into text, so they must not outlive it. None of them is empty: "5,,10"
  // gives "5" and "10".
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = text.find_first_not_of(linescan::kListSeparators, pos);
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find_first_of(linescan::kListSeparators, begin);
    if (end == std::string_view::npos) end = text.size();
    pieces.push_back(text.substr(begin, end - begin));
    pos = end;
  }
  return pieces;
}

// The leading decimal number of text, as strtod reads it (white space, a
// sign, digits with an optional point and exponent; the rest ignored), but
// in the "C" locale whatever the process's. Single precision rounds to the
// nearest float. Infinities, NaNs and values beyond the type's range do not
// count as numbers.
bool readReal(std::string_view text, Key::Precision precision, double& value) {
  // std::from_chars accepts neither leading white space nor a plus sign, so both are taken off by
  // hand before it is called.
  std::size_t i = 0;
  while (i < text.size() && charclass::isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::string_view digits = text.substr(i);
  const bool startsNumber =
      !digits.empty() && (charclass::isDigit(digits[0]) ||
                          (digits[0] == '.' && digits.size() > 1 && charclass::isDigit(digits[1])));
  // Refuses what from_chars would otherwise take after the sign, such as "inf", "nan" or a second
  // minus. ".5" passes and "." does not. On each failure path value is left untouched, which
  // callers rely on.
  if (!startsNumber) return false;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (precision == Key::Precision::kSingle) {
    // Parsed as a float and widened afterwards, so "0.1" becomes about 0.100000001 rather than the
    // double nearest to 0.1.
    float single = 0;
    const auto result = std::from_chars(first, last, single, std::chars_format::general);
    if (result.ec != std::errc()) return false;
    value = single;
  } else {
    double wide = 0;
    const auto result = std::from_chars(first, last, wide, std::chars_format::general);
    if (result.ec != std::errc()) return false;
    value = wide;
  }
  if (negative) value = -value;
  return true;
}

// The leading octal number of text; kAllPermissions when it does not begin
// (after white space) with an octal digit.
int readOctal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && charclass::isSpace(text[i])) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '7') return kAllPermissions;
  long long value = 0;
  // "755" goes through 7 and 61 to 493. Reading stops at the first character that is not an octal
  // digit, so "758" gives 61.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) {
    value = value * 8 + (text[i] - '0');
    // Checked after each digit, so a long run of digits cannot overflow the long long.
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

// Truncates toward zero; values beyond the 64-bit range take its bounds.
std::int64_t truncateToInt64(double value) {
  // 2^63 is exact as a double while INT64_MAX is not, so the limit is compared with >=. Casting a
  // double outside the 64-bit range would be undefined.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value >= kTwoTo63) return INT64_MAX;
  if (value <= -kTwoTo63) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

// Returns the number of warnings due. A number below 1 is counted and skipped, but a token that is
// no number ends the reading and drops the rest. "10,0,auto,x,50" gives the choices 10 and -1 and
// two warnings.
int readReportNumberChoices(std::vector<int>& choices, std::string_view value) {
  static constexpr std::string_view kAuto = "auto";
  static constexpr int kAutoChoice = -1;
  choices.clear();
  int warnings = 0;
  for (std::string_view token : tokens(value)) {
    if (textcase::startsWithIgnoreCase(token, kAuto)) {
      choices.push_back(kAutoChoice);
      continue;
    }
    int number = 0;
    std::size_t consumed = 0;
    if (!configtext::readInt(token, number, consumed)) return warnings + 1;
    if (number > 0) {
      choices.push_back(number);
    } else {
      ++warnings;
    }
  }
  return warnings;
}

// Replaces the list and returns the number of refused tokens. A trailing '+' marks the default
// choice, and without one the earlier choice stays. "1,2+,5" gives three percentages and default
// choice 1.
int readTargetFDRPercentages(std::vector<double>& percentages, int& defaultChoice,
                             std::string_view value) {
  percentages.clear();
  int warnings = 0;
  for (std::string_view token : tokens(value)) {
    double number = 0;
    if (!readReal(token, Key::Precision::kDouble, number) || number <= 0) {
      ++warnings;
      continue;
    }
    percentages.push_back(number);
    // The index counts accepted entries, not tokens: in "0,1+,5" the 0 is refused, so the choice
    // is 0. With several marks the last one wins. Tokens are never empty, so back() is defined.
    if (token.back() == '+') defaultChoice = static_cast<int>(percentages.size()) - 1;
  }
  // A choice kept from an earlier, longer list must still name an entry.
  const int last = percentages.empty() ? 0 : static_cast<int>(percentages.size()) - 1;
  if (defaultChoice > last) defaultChoice = last;
  return warnings;
}

// Token i of value goes to slot i when accept takes it; other slots keep what
// they hold. True when some token was refused.
template <typename T, std::size_t N, typename Accept>
bool readSlots(std::array<T, N>& slots, std::string_view value, Accept accept) {
  // A refused token still uses up its position, so later tokens do not shift. Tokens beyond the
  // last slot are ignored and do not count as refused.
  bool bad = false;
  const std::vector<std::string_view> pieces = tokens(value);
  for (std::size_t i = 0; i < pieces.size() && i < N; ++i) {
    if (!accept(pieces[i], slots[i])) bad = true;
  }
  return bad;
}

// Both limits are accepted, so 2 and 300 pass. The slot is written only on success, which is how a
// refused token leaves the old width in place.
bool acceptColumnWidth(std::string_view token, int& slot) {
  static constexpr int kNarrowest = 2;
  static constexpr int kWidest = 300;
  const int width = configtext::leadingInt(token);
  if (width < kNarrowest || width > kWidest) return false;
  slot = width;
  return true;
}

bool acceptColumnShown(std::string_view token, bool& slot) {
  int number = 0;
  std::size_t consumed = 0;
  if (!configtext::readInt(token, number, consumed) || (number != 0 && number != 1)) return false;
  slot = number == 1;
  return true;
}

// "low,high" or "low high" (one separator exactly), or "-1" alone for off.
int readPrecursorCutOut(double& low, double& high, std::string_view value) {
  // Resets both ends and returns 1 as the warning count, so that "return off()" handles every
  // failure in one step.
  const auto off = [&]() {
    low = -1;
    high = -1;
    return 1;
  };
  const std::string_view text = skipLeading(value, " \t:");
  // When no separator is found, find_first_of returns npos, the largest size_t, and min turns that
  // into the end of the text.
  const std::size_t firstEnd = std::min(text.find_first_of(linescan::kListSeparators), text.size());
  double first = 0;
  if (!readReal(text.substr(0, firstEnd), Key::Precision::kSingle, first)) return off();
  if (firstEnd == text.size()) {
    // A single value can only mean off: "-1" is stored in both ends, while "5" resets them to -1
    // and warns.
    if (first < -1 - kCutOutOffTolerance || first > -1 + kCutOutOffTolerance) return off();
    low = first;
    high = first;
    return 0;
  }
  low = first;
  high = first;
  // Exactly one separator is dropped. "10,20" gives 10 and 20, but "10,,20" leaves an empty second
  // piece and so ends in off(), as does "20,10", where low exceeds high.
  const std::string_view rest = text.substr(firstEnd + 1);
  const std::size_t secondEnd =
      std::min(rest.find_first_of(linescan::kListSeparators), rest.size());
  double second = 0;
  if (!readReal(rest.substr(0, secondEnd), Key::Precision::kSingle, second) || low > second) {
    return off();
  }
  high = second;
  return 0;
}

// "REGEX", or "(first),(second),(d)". Parts read before a failure stay.
int readGetSeqBlastAccession(bool& regex, int& number, std::string& firstText,
                             std::string& secondText, std::string_view value) {
  static constexpr std::string_view kRegex = "REGEX";
  static constexpr std::string_view kBetween = "),(";
  const std::string_view text = skipLeading(value, " \t:");
  // An empty value changes nothing and gives no warning.
  if (text.empty()) return 0;
  if (textcase::startsWithIgnoreCase(text, kRegex)) {
    regex = true;
    return 0;
  }
  // Set before the pattern is checked, so a malformed pattern also switches regex off.
  regex = false;
  const std::size_t firstEnd = text.find(kBetween);
  if (!text.starts_with('(') || firstEnd == std::string_view::npos) return 1;
  // In "(ab),(cd),(1)" the first "),(" is at 3, which gives "ab". The second text starts at 6 and
  // ends at the parenthesis at 8, which gives "cd", and the number is read from 11.
  const std::string_view first = text.substr(1, firstEnd - 1);
  // A text over the limit is refused whole before it is assigned, so it is never cut short.
  if (first.size() > kx_korvexoptions::kMaxBlastAccessionText) return 1;
  firstText.assign(first);
  const std::size_t secondStart = firstEnd + kBetween.size();
  const std::size_t secondMarker = text.find(kBetween, secondStart);
  if (secondMarker == std::string_view::npos) return 1;
  const std::size_t secondEnd = text.find(')', secondStart);
  const std::string_view second = text.substr(
      secondStart, (secondEnd == std::string_view::npos ? text.size() : secondEnd) - secondStart);
  if (second.size() > kx_korvexoptions::kMaxBlastAccessionText) return 1;
  secondText.assign(second);
  if (secondEnd == std::string_view::npos || secondEnd + 3 >= text.size()) return 1;
  number = configtext::leadingInt(text.substr(secondEnd + 3));
  // The closing parenthesis must come right after one character, so only a single digit passes.
  // For "(12)" the number 12 has already been stored when the warning is returned.
  if (secondEnd + 4 >= text.size() || text[secondEnd + 4] != ')') return 1;
  return 0;
}

// An empty name would pass, but applyFamily calls this only when something follows the prefix.
bool isSchemeName(std::string_view name) {
  for (char c : name) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || charclass::isDigit(c);
    if (!letterOrDigit) return false;
  }
  return true;
}

}  // namespace

kx_optionsreader::kx_optionsreader(kx_korvexoptions& options, kx_errs& errors, std::string filePath)
    : m_options(options), m_errors(errors), m_filePath(std::move(filePath)) {}

// The section counts as available even when it has no lines. finish has to come after the loop,
// because its checks need the whole section.
void kx_optionsreader::readSection(const LineSource& nextLine, const std::string& leadingComment) {
  m_options.setSectionAvailable(true);
  m_options.setLeadingComments(leadingComment);
  std::string line;
  while (nextLine(line)) readLine(line);
  finish();
}

void kx_optionsreader::readLine(std::string_view line) {
  // key, value and text below are views into this copy, so it has to live until the key has been
  // applied.
  const std::string stored = configtext::trimTrailing(skipLeading(line, " \t"));
  // Stored before the line is judged, so comments, blank lines and unknown keys are kept as well.
  m_options.addRawLine(stored.c_str(), false);
  if (stored.starts_with('#') || configtext::isBlankLine(stored)) return;

  const std::string_view text = stored;
  // "MaxSequenceLen \t 50000" splits into "MaxSequenceLen" and "50000". A key that stands alone
  // gets an empty value, and the rule of its row decides what that means.
  const std::size_t keyEnd = std::min(text.find_first_of(" \t"), text.size());
  const std::string_view key = text.substr(0, keyEnd);
  const std::string_view value = skipLeading(text.substr(keyEnd), " \t");
  if (const kx_optionkey* row = findOptionKey(key)) {
    applyKey(*row, value, text);
    return;
  }
  // The result is not needed: a key that no family knows either remains a stored line and gives no
  // warning.
  applyFamily(key, value, text);
}

void kx_optionsreader::finish() {
  m_options.validateExecAfterSearch(m_errors);
  m_options.validateReportBuilderColumnArrangements(m_errors);
  m_options.validateColourSchemes(m_errors, true);
}

void kx_optionsreader::applyDefaults(kx_korvexoptions& options) {
  for (const kx_optionkey& row : optionKeys()) {
    switch (row.kind) {
      case Key::Kind::kText:
      case Key::Kind::kChoice:
        options.m_texts[row.slot] = row.textDefault;
        break;
      case Key::Kind::kInt:
        // Taken straight from the row without the rules of applyInt, so the default of
        // MaxNumPeptides is its own and is not derived from MaxSequenceLen.
        options.m_ints[row.slot] = static_cast<int>(row.numberDefault);
        break;
      case Key::Kind::kReal:
        options.m_reals[row.slot] = row.numberDefault;
        break;
      case Key::Kind::kFlag:
        options.m_flags[row.slot] = row.numberDefault != 0;
        break;
      case Key::Kind::kSpecial:
        // The default text goes through the same parser as a value from a file; the returned
        // warning count is dropped.
        readSpecial(options, row, row.textDefault);
        break;
    }
  }
  // Reading the default permission counts as giving it; a fresh object has
  // not been given one.
  options.m_unixDirPermGiven = false;
}

void kx_optionsreader::applyKey(const kx_optionkey& row, std::string_view value,
                                std::string_view line) {
  switch (row.kind) {
    case Key::Kind::kText:
      applyText(row, value, line);
      break;
    case Key::Kind::kChoice:
      applyChoice(row, value, line);
      break;
    case Key::Kind::kInt:
      applyInt(row, value, line);
      break;
    case Key::Kind::kReal:
      applyReal(row, value, line);
      break;
    case Key::Kind::kFlag:
      applyFlag(row, value, line);
      break;
    case Key::Kind::kSpecial:
      // readSpecial only counts problems, so the same line is reported once for each of them.
      for (int warnings = readSpecial(m_options, row, value); warnings > 0; --warnings) {
        warn(line, &row);
      }
      break;
  }
}

void kx_optionsreader::applyText(const kx_optionkey& row, std::string_view value,
                                 std::string_view line) {
  std::string& field = m_options.m_texts[row.slot];
  switch (row.textRule) {
    case Key::TextRule::kAny:
    case Key::TextRule::kSecret:
      field.assign(value);
      break;
    case Key::TextRule::kNotEmpty:
      if (value.empty()) {
        field = row.textDefault;
        warn(line, &row);
      } else {
        field.assign(value);
      }
      break;
    case Key::TextRule::kIcatFilter:
      if (value.empty()) {
        field = row.textDefault;
        // This rule has a message of its own, added without the file path or the line.
        m_errors.addMessage(kEmptyIcatFilter);
      } else {
        field.assign(value);
      }
      break;
    case Key::TextRule::kQuotedName: {
      const bool quoted = value.starts_with('"') || value.starts_with('\'');
      // The limit counts from after the opening quote. A longer name loses its tail, closing quote
      // included.
      std::string taken(value.substr(quoted ? 1 : 0, kMaxQuotedNameLength));
      // The two quotes need not be of the same sort, but a closing one is removed only if there
      // was an opening one.
      if (quoted && (taken.ends_with('"') || taken.ends_with('\''))) taken.pop_back();
      field = std::move(taken);
      break;
    }
  }
}

void kx_optionsreader::applyChoice(const kx_optionkey& row, std::string_view value,
                                   std::string_view line) {
  std::string_view choices = row.choices;
  while (!choices.empty()) {
    const std::size_t bar = std::min(choices.find('|'), choices.size());
    const std::string_view choice = choices.substr(0, bar);
    const bool matches = row.letterCase == Key::LetterCase::kAnyCase
                             ? textcase::equalsIgnoreCase(value, choice)
                             : value == choice;
    if (matches) {
      // Stores the spelling from the table, not the one in the file: with choices "A|B" and any
      // letter case, "b" is kept as "B". Later comparisons can therefore be exact.
      m_options.m_texts[row.slot].assign(choice);
      return;
    }
    // The last choice has no bar after it, so bar + 1 would pass the end; min keeps remove_prefix
    // within its precondition and empties the view, which ends the loop.
    choices.remove_prefix(std::min(bar + 1, choices.size()));
  }
  m_options.m_texts[row.slot] = row.textDefault;
  warn(line, &row);
}

// Works in three steps: read the number or apply notANumber, check the range or apply outOfRange,
// then update the peptide limit if the row calls for it.
void kx_optionsreader::applyInt(const kx_optionkey& row, std::string_view value,
                                std::string_view line) {
  int& field = m_options.m_ints[row.slot];
  const int defaultValue = static_cast<int>(row.numberDefault);
  int number = 0;
  std::size_t consumed = 0;
  if (!configtext::readInt(value, number, consumed)) {
    // kKeep and kDefault only supply a replacement number, which still goes through the range
    // check below. The two warning rules settle the field here and return, so a line gives no
    // second warning.
    switch (row.notANumber) {
      case Key::NotANumber::kKeep:
        number = field;
        break;
      case Key::NotANumber::kDefault:
        number = defaultValue;
        break;
      case Key::NotANumber::kDefaultWarn:
        field = defaultValue;
        warn(line, &row);
        return;
      case Key::NotANumber::kKeepWarn:
        warn(line, &row);
        return;
    }
  }

  if (row.inRange(number)) {
    field = number;
  } else {
    switch (row.outOfRange) {
      case Key::OutOfRange::kNone:
        field = number;
        break;
      case Key::OutOfRange::kDefaultWarn:
        field = defaultValue;
        warn(line, &row);
        break;
      case Key::OutOfRange::kKeepWarn:
        warn(line, &row);
        break;
      case Key::OutOfRange::kDefaultSilent:
        field = defaultValue;
        break;
      case Key::OutOfRange::kBoundSilent:
        // With limits 1 and 64, 0 becomes 1 and 100 becomes 64.
        field = number < row.min ? static_cast<int>(row.min) : static_cast<int>(row.max);
        break;
      case Key::OutOfRange::kDefaultWarnOrBoundWarn:
        // Only a number that is too large is moved to its limit; one that is too small gets the
        // default.
        field = number < row.min ? defaultValue : static_cast<int>(row.max);
        warn(line, &row);
        break;
      case Key::OutOfRange::kLargeKeptNegativeDefaultWarn:
        // A large limit is the administrator's choice; a negative one would
        // disable the limit by accident.
        field = number > row.max ? number : defaultValue;
        warn(line, &row);
        break;
      case Key::OutOfRange::kThreadCount:
      case Key::OutOfRange::kThreadCountOrAll:
        // -100 is kept only under kThreadCountOrAll. Otherwise the default is used, silently for
        // -1 and with a warning for any other number.
        if (number == kAllThreads && row.outOfRange == Key::OutOfRange::kThreadCountOrAll) {
          field = number;
        } else {
          field = defaultValue;
          if (number != kDefaultThreadsMarker) warn(line, &row);
        }
        break;
      case Key::OutOfRange::kQuarterSequenceLenWarn:
        // Uses the sequence length held when this line is read, so the order of the lines matters.
        // A length of 50000 gives 12500.
        field = m_options.m_ints[optionslot::MaxSequenceLen] / 4;
        warn(line, &row);
        break;
    }
  }

  // Every reading of the longest sequence also sizes the peptide limit; a
  // later MaxNumPeptides line overrides it.
  if (row.slot == optionslot::MaxSequenceLen) {
    // Slot numbers start again at 0 in each kind, so the slot test works only because applyKey
    // sends nothing but kInt rows here. The division drops the remainder.
    m_options.m_ints[optionslot::MaxNumPeptides] = field / 4;
  }
}

// Follows the same steps as applyInt, but tells fewer range rules apart.
void kx_optionsreader::applyReal(const kx_optionkey& row, std::string_view value,
                                 std::string_view line) {
  double& field = m_options.m_reals[row.slot];
  double number = 0;
  if (!readReal(value, row.precision, number)) {
    switch (row.notANumber) {
      case Key::NotANumber::kKeep:
        number = field;
        break;
      case Key::NotANumber::kDefault:
        number = row.numberDefault;
        break;
      case Key::NotANumber::kDefaultWarn:
        field = row.numberDefault;
        warn(line, &row);
        return;
      case Key::NotANumber::kKeepWarn:
        warn(line, &row);
        return;
    }
  }
  if (row.inRange(number) || row.outOfRange == Key::OutOfRange::kNone) {
    field = number;
  } else if (row.outOfRange == Key::OutOfRange::kKeepWarn) {
    warn(line, &row);
  } else {
    // Every remaining rule ends here, those for bounds and threads included: a real is never moved
    // to its limit but gets the default.
    field = row.numberDefault;
    if (row.outOfRange != Key::OutOfRange::kDefaultSilent) warn(line, &row);
  }
}

void kx_optionsreader::applyFlag(const kx_optionkey& row, std::string_view value,
                                 std::string_view line) {
  bool& field = m_options.m_flags[row.slot];
  int number = 0;
  std::size_t consumed = 0;
  if (!configtext::readInt(value, number, consumed)) {
    // Under the other rules the flag keeps its value. A value that is no number gives no warning
    // under any rule.
    if (row.notANumber == Key::NotANumber::kDefault) field = row.numberDefault != 0;
    return;
  }
  if (row.outOfRange == Key::OutOfRange::kDefaultWarn && !row.inRange(number)) {
    field = row.numberDefault != 0;
    warn(line, &row);
    return;
  }
  // Only 1 turns the flag on. Without kDefaultWarn, a value such as 2 turns it off silently.
  field = number == 1;
}

// Returns true once a prefix matches, even if the line is then refused with a warning. Something
// must follow the prefix: "ExecAfterSearch_3" sets slot 3, while the bare prefix matches no
// family.
bool kx_optionsreader::applyFamily(std::string_view key, std::string_view value,
                                   std::string_view line) {
  const std::string text(value);
  if (key.size() > kExecAfterSearchPrefix.size() && key.starts_with(kExecAfterSearchPrefix)) {
    const int n = configtext::leadingInt(key.substr(kExecAfterSearchPrefix.size()));
    if (n < 1 || n > kx_aftersearchcommands::kSlots) {
      warn(line);
    } else {
      m_options.setExecAfterSearch(n, text, &m_errors);
    }
    return true;
  }
  if (key.size() > kColumnArrangementPrefix.size() && key.starts_with(kColumnArrangementPrefix)) {
    const int n = configtext::leadingInt(key.substr(kColumnArrangementPrefix.size()));
    if (n < 1 || n > kx_korvexoptions::kColumnArrangementSlots) {
      warn(line);
    } else {
      m_options.setReportBuilderColumnArrangement(n, text, &m_errors);
    }
    return true;
  }
  if (key.size() > kColourSchemePrefix.size() && key.starts_with(kColourSchemePrefix)) {
    const std::string name(key.substr(kColourSchemePrefix.size()));
    if (!isSchemeName(name)) {
      warn(line);
    } else {
      m_options.setSpectrumViewerColourScheme(name, text, true, &m_errors);
    }
    return true;
  }
  return false;
}

// Returns the number of warnings and leaves the reporting to the caller. It works on the options
// passed in, so applyDefaults can use it as well.
int kx_optionsreader::readSpecial(kx_korvexoptions& options, const kx_optionkey& row,
                                  std::string_view value) {
  kx_korvexoptions& o = options;
  switch (static_cast<optionslot::Special>(row.slot)) {
    case optionslot::Vmemory: {
      double number = 0;
      if (!readReal(value, Key::Precision::kSingle, number)) {
        // A value that is no number gives the default without a warning.
        readReal(row.textDefault, Key::Precision::kSingle, number);
      }
      const std::int64_t bytes = truncateToInt64(number);
      // Tested after truncation, so -1.5 counts as -1 and passes, while -2 is refused and the
      // earlier size stays.
      if (bytes < -1) return 1;
      o.m_vmemory = bytes;
      return 0;
    }
    case optionslot::ReportNumberChoices:
      return readReportNumberChoices(o.m_reportNumberChoices, value);
    case optionslot::TargetFDRPercentages:
      return readTargetFDRPercentages(o.m_targetFDRPercentages, o.m_targetFDRDefaultChoice, value);
    case optionslot::ReviewColWidths:
      // The defaults go in first, so a slot whose token is missing or refused ends up with its
      // default and not with a width from an earlier line. Several refused tokens give one
      // warning.
      readSlots(o.m_reviewColWidths, row.textDefault, acceptColumnWidth);
      return readSlots(o.m_reviewColWidths, value, acceptColumnWidth) ? 1 : 0;
    case optionslot::ReviewColDisplay:
      readSlots(o.m_reviewColDisplay, row.textDefault, acceptColumnShown);
      return readSlots(o.m_reviewColDisplay, value, acceptColumnShown) ? 1 : 0;
    case optionslot::UnixDirPerm:
      o.m_unixDirPerm = readOctal(value);
      // Set even when the value was not octal and full permissions were taken instead.
      o.m_unixDirPermGiven = true;
      return 0;
    case optionslot::IgnoreDupeAccessions:
      o.m_ignoreDupeAccessions.clear();
      for (std::string_view token : tokens(value)) o.m_ignoreDupeAccessions.emplace_back(token);
      return 0;
    case optionslot::PrecursorCutOut:
      return readPrecursorCutOut(o.m_minPrecursorCutOut, o.m_maxPrecursorCutOut, value);
    case optionslot::GetSeqBlastAccession:
      return readGetSeqBlastAccession(o.m_getSeqBlastRegex, o.m_getSeqBlastNumber,
                                      o.m_getSeqBlastFirst, o.m_getSeqBlastSecond, value);
    // Not a key but the size of the list. As the switch has no default label, a compiler that
    // checks enum switches can report a new special key without a case.
    case optionslot::kSpecialCount:
      break;
  }
  return 0;
}

void kx_optionsreader::warn(std::string_view line, const kx_optionkey* row) {
  std::string shown(line);
  // The line of a secret key is replaced by the key's name, so that its value does not reach the
  // messages. Lines from applyFamily come without a row and are shown in full.
  if (row != nullptr && row->isSecret()) shown = std::string(row->key) + " (value not shown)";
  m_errors.addMessage(kBadOptionsLine, m_filePath.c_str(), shown.c_str());
}

}  // namespace tessolin
