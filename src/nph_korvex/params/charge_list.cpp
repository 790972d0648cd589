#include "nph_korvex/params/charge_list.h"

#include <cstring>
#include <limits>

#include "kxparser/common/kx_charclass.h"
#include "nph_korvex/params/form_numbers.h"
#include "nph_korvex/params/search_messages.h"
#include "tessolin/io/string_helpers.h"

namespace korvex {

namespace {

// The charge of one token; false when it holds no number.
bool chargeOfToken(const std::string& token, int& charge) {
  if (tessolin::kx_stricmp(token.c_str(), "mr") == 0) {
    charge = 0;
    return true;
  }
  int sign = 0;
  std::string rest = token;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    sign = rest[0] == '-' ? -1 : 1;
    rest.erase(0, 1);
  }
  int value = 0;
  if (!readLeadingFormInt(rest, value)) return false;
  // After the digits at most the sign ("2+", "3-"): "1e308+" or "2.5+" is
  // read only in part, and searching its first digits searches a charge
  // nobody gave.
  const std::size_t digits = rest.find_first_not_of("0123456789 \t");
  if (digits != std::string::npos && digits + 1 < rest.size()) return false;
  if (digits != std::string::npos && rest[digits] != '+' && rest[digits] != '-') return false;
  if (sign == 0) sign = rest.find('-') != std::string::npos ? -1 : 1;
  // "--2147483648" reads the least int, whose negation does not fit: no
  // charge at all rather than an overflow.
  const long long signedValue = static_cast<long long>(sign) * value;
  if (signedValue < std::numeric_limits<int>::min() ||
      signedValue > std::numeric_limits<int>::max()) {
    return false;
  }
  charge = static_cast<int>(signedValue);
  return true;
}

}  // namespace

bool parseChargeList(std::string_view text, ChargeList& list, bool* onlySeen) {
  list.clear();
  std::size_t begin = 0;
  while (begin < text.size() && tessolin::charclass::isBlank(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && std::strchr(" \t\r\n", text[end - 1]) != nullptr) --end;
  const std::string whole(text.substr(begin, end - begin));
  if (whole.empty()) {
    list.push_back(0);
    return false;
  }

  std::string_view rest = whole;
  const std::size_t only = rest.find(" only");
  if (only != std::string_view::npos) {
    rest = rest.substr(0, only);
    if (onlySeen != nullptr) *onlySeen = true;
  }

  bool reported = false;
  std::size_t p = 0;
  // The next "and" at or after p, looked for again only once p has passed
  // it: a search per token made a long list's reading quadratic.
  std::size_t andAt = rest.find("and");
  while (p < rest.size()) {
    while (p < rest.size() && (tessolin::charclass::isBlank(rest[p]) || rest[p] == ',')) ++p;
    if (p >= rest.size()) break;
    if (andAt < p) andAt = rest.find("and", p);
    std::size_t tokenEnd = p;
    while (tokenEnd < rest.size() && tokenEnd != andAt &&
           !tessolin::charclass::isBlank(rest[tokenEnd]) && rest[tokenEnd] != ',') {
      ++tokenEnd;
    }
    const std::string token(rest.substr(p, tokenEnd - p));
    // One delimiter after the token, then blanks; a token cut short by "and"
    // has no delimiter of its own.
    p = tokenEnd;
    if (p < rest.size() && p != andAt) ++p;
    while (p < rest.size() && tessolin::charclass::isBlank(rest[p])) ++p;
    if (andAt != std::string_view::npos && p == andAt) p += 3;

    if (token.empty()) continue;
    int charge = 0;
    if (token.size() > kMaxChargeTokenLength || !chargeOfToken(token, charge)) {
      reportSearchMessage(61, __LINE__, __FILE__, token, whole);
      reported = true;
      continue;
    }
    list.push_back(charge);
  }

  if (!list.empty()) return true;
  list.push_back(0);
  if (!reported) reportSearchMessage(61, __LINE__, __FILE__, "", whole);
  return false;
}

std::string chargeToText(int charge) {
  if (charge == 0) return "Mr";
  const long long magnitude = charge < 0 ? -static_cast<long long>(charge) : charge;
  return std::to_string(magnitude) + (charge > 0 ? "+" : "-");
}

std::string chargeListToText(const ChargeList& list) {
  if (list.empty()) return "Mr";
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ',';
    text += chargeToText(list[i]);
  }
  return text;
}

namespace {
double signedProton(int charge, bool monoisotopic) {
  const double proton = monoisotopic ? kProtonMassMono : kProtonMassAverage;
  return charge > 0 ? proton : -proton;
}
double magnitude(int charge) { return charge < 0 ? -static_cast<double>(charge) : charge; }
}  // namespace

double mzToMr(double mz, int charge, bool monoisotopic) {
  if (charge == 0) return mz;
  return (mz - signedProton(charge, monoisotopic)) * magnitude(charge);
}

double mzToMH(double mz, int charge, bool monoisotopic) {
  if (charge == 0 || charge == 1 || charge == -1) return mz;
  const double s = signedProton(charge, monoisotopic);
  return (mz - s) * magnitude(charge) + s;
}

namespace chargeList {
void toMrList(const ChargeList& list, double mz, std::vector<double>& masses,
              std::vector<int>& charges, bool monoisotopic) {
  masses.clear();
  charges.clear();
  for (int charge : list) {
    masses.push_back(mzToMr(mz, charge, monoisotopic));
    charges.push_back(charge);
  }
}
}  // namespace chargeList

}  // namespace korvex
