/*
 * Classifies and trims configuration lines and reads the number at the start of a text. readInt
 * holds the sign, digit and clamping rules, and leadingInt is a thin wrapper over it. The
 * functions keep no state between calls.
 */
#include "kxparser/configfiles/kx_configtext.h"

#include <charconv>
#include <climits>

#include "kxparser/common/kx_charclass.h"
#include "kxparser/common/kx_textcase.h"

namespace tessolin::configtext {
namespace {

constexpr char kCtrlZ = '\x1a';

constexpr std::string_view kServiceStatusPage = "<BODY><H1>Korvex search status page</H1>";

}  // namespace

bool isBlankLine(std::string_view line) {
  // An empty line counts as blank, and text behind a CR or LF is not looked at.
  for (char c : line) {
    if (c == '\r' || c == '\n') return true;
    if (c != ' ' && c != '\t' && c != kCtrlZ) return false;
  }
  return true;
}

bool isEndLine(std::string_view line) {
  if (!textcase::startsWithIgnoreCase(line, "end")) return false;
  // Must come before line[3] is read, since a bare "end" has no fourth character.
  if (line.size() == 3) return true;
  const char next = line[3];
  return next == ' ' || next == '\r' || next == '\n';
}

std::string trimTrailing(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' ||
                     line[end - 1] == '\n')) {
    --end;
  }
  return std::string(line.substr(0, end));
}

bool readInt(std::string_view text, int& value, std::size_t& consumed) {
  std::size_t i = 0;
  while (i < text.size() && charclass::isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digitsStart = i;
  long long magnitude = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Growth stops once the magnitude exceeds INT_MAX + 1, so a long digit run can't overflow the
    // long long, yet its digits still count as consumed. 99999999999 stops growing at 9999999999
    // and is then clamped to 2147483647.
    if (magnitude <= static_cast<long long>(INT_MAX) + 1)
      magnitude = magnitude * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digitsStart) {
    value = 0;
    consumed = 0;
    return false;
  }
  long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT_MAX) signedValue = INT_MAX;
  if (signedValue < INT_MIN) signedValue = INT_MIN;
  value = static_cast<int>(signedValue);
  consumed = i;
  return true;
}

int leadingInt(std::string_view text) {
  int value = 0;
  std::size_t consumed = 0;
  // The result can be ignored because readInt sets value to 0 when it finds no digit.
  readInt(text, value, consumed);
  return value;
}

double leadingDouble(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && charclass::isBlank(text[pos])) ++pos;
  // from_chars takes a leading minus but rejects a plus, so the plus is stepped over here.
  if (pos < text.size() && text[pos] == '+') ++pos;
  double value = 0.0;
  const auto result = std::from_chars(text.data() + pos, text.data() + text.size(), value);
  // A number out of double's range also gives 0; it is not clamped as integers are.
  return result.ec == std::errc() ? value : 0.0;
}

bool isServiceStatusPage(std::string_view line) { return line.starts_with(kServiceStatusPage); }

}  // namespace tessolin::configtext
