// A query of an earlier results file turned back into one line of search
// input, for repeating the search.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kxparser/common/kx_charclass.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "kxparser/resfile/kx_resfilequery.h"

namespace tessolin {
namespace {

// Marks a charge that could not be read. It can't be 0, which is the charge stored for "Mr".
constexpr int kUnknownCharge = -100;

std::string fixed6(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// prefix followed by a digit, the name either one character longer than the
// prefix or with a digit in the position after that (seq1, seq12; not seq1a).
bool isNumberedName(std::string_view name, std::string_view prefix) {
  const std::size_t n = prefix.size();
  if (name.size() <= n || name.substr(0, n) != prefix || !charclass::isDigit(name[n])) return false;
  // Only two positions are looked at, so seq12x passes as well. The size test comes first and
  // keeps name[n + 1] inside the name.
  return name.size() == n + 1 || charclass::isDigit(name[n + 1]);
}

// rtinseconds[...], scans[...], rawscans[...]: a bracketed part of more than
// two characters after the prefix's name.
bool isBracketedName(std::string_view name) {
  for (std::string_view prefix : {"rtinseconds[", "scans[", "rawscans["}) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    // The brackets count towards the length, so scans[] (two characters) is refused and scans[4]
    // (three) passes.
    const std::string_view bracketed = name.substr(name.find('['));
    return bracketed.size() > 2 && bracketed.back() == ']';
  }
  return false;
}

// Exact match against lower-case names, so the caller must lower the case first.
bool isPlainAttribute(std::string_view name) {
  for (std::string_view attribute : {"title", "peptol", "it_mods", "instrument", "index",
                                     "rtinseconds", "scans", "rawscans", "locus", "rawfile"}) {
    if (name == attribute) return true;
  }
  return false;
}

}  // namespace

// Fills both caches from the one qexp entry, so asking for either mass or charge serves the other
// too. For "500.25,2+" strtod stops at the comma and gives 500.25, and the second token gives 2. A
// missing entry stores 0.0 and kUnknownCharge, which the getters treat as not yet read: each later
// call reads again and adds the error again.
void kx_korvexresfile::readObserved(int query) {
  char key[32];
  std::snprintf(key, sizeof key, "qexp%d", query);
  const std::string value = getSectionString(kSecSummary, key);
  m_observedMass[query] = value.empty() ? 0.0 : std::strtod(value.c_str(), nullptr);
  int charge = kUnknownCharge;
  if (value.empty()) {
    addError(kMsgMissingEntry, "getObservedCharge", key);
  } else {
    std::size_t position = 0;
    std::string token;
    // Steps over the mass. Without a comma this sets position to its end mark, the next call
    // returns false and the charge stays unknown.
    getNextToken(value, position, token, ",", false);
    if (getNextToken(value, position, token, ",", false) && !token.empty()) {
      if (token == "Mr") {
        charge = 0;
      } else if (token.back() == '+') {
        charge = leadingInt(token);
      } else if (token.back() == '-') {
        charge = -leadingInt(token);
      }
    }
  }
  m_observedCharge[query] = charge;
}

double kx_korvexresfile::getObservedMass(int query) {
  const auto found = m_observedMass.find(query);
  if (found != m_observedMass.end() && found->second != 0.0) return found->second;
  readObserved(query);
  return m_observedMass[query];
}

int kx_korvexresfile::getObservedCharge(int query) {
  const auto found = m_observedCharge.find(query);
  if (found != m_observedCharge.end() && found->second != kUnknownCharge) return found->second;
  readObserved(query);
  return m_observedCharge[query];
}

std::string kx_korvexresfile::getRepeatSearchString(int query) {
  if (query < 1 || query > m_numQueries) {
    addError(kMsgQueryOutOfRange, "getRepeatSearchString", query, m_numQueries);
    return std::string();
  }
  std::string charge = getQueryString(query, "charge");
  // The charge of the search parameters stands in only where the query gives none of its own.
  if (charge.empty() && m_params) charge = m_params->getChargeText();
  const double mz = getObservedMass(query);

  double value = mz;
  if (charge.empty()) {
    charge = "Mr";
  } else {
    // C conversion of the leading integer: "2+" is 2, and so is "3-" 3;
    // only a text that begins with "-" is negative.
    const int z = leadingInt(charge);
    // Hydrogen less electron is the mass of a proton. Without parameters it is 0, and value is
    // simply mz times the charge.
    const double p = m_params ? m_params->getHydrogenMass() - m_params->getElectronMass() : 0.0;
    // With mz 500.25, charge "2+" and p 1.007276 this is 499.242724 * 2, and the line opens
    // "998.485448 from(500.250000, 2+)". A leading integer of 0 leaves value at mz.
    if (z > 0) value = (mz - p) * static_cast<double>(z);
    if (z < 0) value = (mz + p) * -static_cast<double>(z);
  }
  std::string line = fixed6(value) + " from(" + fixed6(mz) + ", " + charge + ")";

  char key[32];
  std::snprintf(key, sizeof key, "qintensity%d", query);
  const std::string intensity = getSectionString(kSecSummary, key);
  if (!intensity.empty()) line += " intensity(" + intensity + ")";
  std::snprintf(key, sizeof key, "qionmobility%d", query);
  const std::string mobility = getSectionString(kSecSummary, key);
  if (!mobility.empty()) line += " ion_mobility(" + mobility + ")";

  std::string ions[3];
  std::string ionCharges[3];
  // The hints must outlive each pass of the loop: in cache mode they let the walk go on after the
  // last key instead of reading the query from its start for every ordinal.
  int ordinalHint = 0;
  std::int64_t offsetHint = 0;
  std::int64_t endHint = 0;
  std::string itemValue;
  for (int ordinal = 1;; ++ordinal) {
    std::string name =
        getQueryKeyValue(query, ordinal, &ordinalHint, &offsetHint, &endHint, itemValue);
    if (name.empty()) break;
    // Names are compared, and plain attributes written out, in lower case.
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (isPlainAttribute(name) || isBracketedName(name)) {
      if (!itemValue.empty()) line += " " + name + "(" + itemValue + ")";
    } else if (isNumberedName(name, "seq")) {
      // The number is dropped, so seq1 and seq2 each add a seq(...) part, in the order of their
      // key lines.
      line += " seq(" + itemValue + ")";
    } else if (isNumberedName(name, "comp")) {
      line += " comp(" + itemValue + ")";
    } else if (isNumberedName(name, "tag")) {
      // The first character picks the kind and the first two are cut off: "e,ABC" becomes
      // etag(ABC). A shorter value has nothing left to write and is skipped.
      if (itemValue.size() >= 3)
        line += (itemValue[0] == 'e' ? " etag(" : " tag(") + itemValue.substr(2) + ")";
    } else if (name.size() == 5 && name.substr(0, 4) == "ions" && name[4] >= '1' &&
               name[4] <= '3') {
      // Held back until the walk ends, since a charge key met later can still replace the series.
      ions[name[4] - '1'] = itemValue;
    } else if (name.size() == 12 && name.substr(0, 4) == "ions" && name[4] >= '1' &&
               name[4] <= '3' && name.substr(5) == "_charge") {
      ionCharges[name[4] - '1'] = itemValue;
    }
  }

  // One charge entry is enough to take all three series from the view instead of the raw values;
  // the text of the charges is not used here.
  if (!ionCharges[0].empty() || !ionCharges[1].empty() || !ionCharges[2].empty()) {
    kx_resfilequery view(*this, query);
    ions[0] = view.getIons1(true);
    ions[1] = view.getIons2(true);
    ions[2] = view.getIons3(true);
  }
  for (const std::string& series : ions) {
    if (!series.empty()) line += " ions(" + series + ")";
  }
  return line;
}

}  // namespace tessolin
