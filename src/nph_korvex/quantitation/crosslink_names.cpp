/*
 * Splits, checks and builds the names, parameter values and compositions used to set up a
 * crosslinking search. The functions keep no state and report no messages: bad input comes back as
 * an empty result, false or nullopt, and the caller decides what to say. siteTextOf is the common
 * base, as site splitting, group matching and the derived names all read the sites through it.
 */
#include "nph_korvex/quantitation/crosslink_names.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "kxparser/common/kx_parserutils.h"
#include "kxparser/configfiles/chemistry/kx_crosslinking_linkers.h"
#include "kxparser/configfiles/chemistry/kx_umod_composition.h"
#include "kxparser/configfiles/chemistry/kx_umod_elemref.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"

namespace korvex {

namespace {

// The found flag tells an element that is absent from one listed with a count of 0; both return 0.
// The first entry with the symbol decides.
int countOf(const tessolin::kx_umod_composition& composition, const std::string& symbol,
            bool& found) {
  for (int i = 0; i < composition.getNumberOfElements(); ++i) {
    const tessolin::kx_umod_elemref* element = composition.getElement(i);
    if (element->getSymbol() == symbol) {
      found = true;
      return element->getNumber();
    }
  }
  found = false;
  return 0;
}

}  // namespace

std::string asciiUpperCase(std::string text) {
  // The cast to unsigned char matters: std::toupper is undefined for a negative char, which bytes
  // above 127 can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string siteTextOf(const std::string& name) {
  return tessolin::kx_parserutils::textBetweenMarkers(name, "(", ")");
}

std::vector<std::string> splitLinkerSites(const std::string& name) {
  const std::string sites = siteTextOf(name);
  const std::string upper = asciiUpperCase(sites);
  // A terminus must not be cut into letters. "X (Protein N-term)" gives the one site "Protein
  // N-term", while "X (KS)" gives "K" and "S". A name without site text gives an empty list.
  if (upper.find("C-TERM") != std::string::npos || upper.find("N-TERM") != std::string::npos) {
    return {sites};
  }
  std::vector<std::string> each;
  for (const char site : sites) each.emplace_back(1, site);
  return each;
}

std::optional<bool> parseCrossLinkBoolean(const std::string& text) {
  const std::string upper = asciiUpperCase(text);
  if (upper == "TRUE" || upper == "YES" || upper == "1") return true;
  if (upper == "FALSE" || upper == "NO" || upper == "0") return false;
  return std::nullopt;
}

std::optional<int> parseCrossLinkInteger(const std::string& text, int minimum) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise reject a good number.
  errno = 0;
  // Base 0 lets the prefix choose: "16" and "0x10" both give 16, and "010" gives 8.
  const long value = std::strtol(begin, &end, 0);
  // Refuses text without digits, text after the number, and values out of range. No test against
  // INT_MIN is needed: minimum is an int, so a value that passes it fits the cast below.
  if (end == begin || *end != '\0' || errno == ERANGE || value > INT_MAX || value < minimum) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

bool nameMatchesSpecificityGroup(const std::string& name,
                                 const tessolin::kx_umod_modification& modification,
                                 const tessolin::kx_umod_specificity& specificity) {
  tessolin::kx_umod_modification::WorkList work = modification.listSpecificities();
  // The specificity is passed to makeModFileSuffix on its own, so it is taken out of the list of
  // the others first.
  work.remove(&specificity);
  const auto [prefix, sites] = tessolin::kx_umod_modification::makeModFileSuffix(work, specificity);
  return siteTextOf(name) == prefix + sites;
}

bool isWantedNeutralLoss(const std::string& name, const tessolin::kx_umod_neutralloss& loss,
                         const tessolin::kx_crosslinking_linkers* linkers, bool loopLink) {
  // Without a linker table no loss is wanted, even for a loop link.
  if (linkers == nullptr) return false;
  for (int l = 0; l < linkers->getNumberOfLinkers(); ++l) {
    const tessolin::kx_crosslinking_linker& linker = *linkers->getLinker(l);
    if (linker.getModFileName() != name) continue;
    if (loopLink) return true;
    for (int m = 0; m < linker.getNumberOfMonolinks(); ++m) {
      if (linker.getMonolink(m)->getText() == loss.getCode()) return true;
    }
  }
  return false;
}

std::pair<std::string, std::string> makeLinkerModNames(
    const std::string& name, const tessolin::kx_umod_modification& modification,
    double lossMonoMass, bool loopLink) {
  // A modification without a delta counts as mass 0, so the bracket then holds the negated loss.
  const double delta =
      modification.getDelta() != nullptr ? modification.getDelta()->getMonoMass() : 0.0;
  const std::string word = name.substr(0, name.find(' '));
  // With name "Abc (K)", delta 156.08, loss 18.01 and loopLink false, the difference 138.07 rounds
  // to 138. The base is "Abc", kMonolinkMarker and "[138]", and the full name adds " (K)". A name
  // without a blank is taken whole as the word.
  const std::string base = word + (loopLink ? kLoopLinkMarker : kMonolinkMarker) + "[" +
                           std::to_string(std::lround(delta - lossMonoMass)) + "]";
  return {base, base + " (" + siteTextOf(name) + ")"};
}

void subtractComposition(const tessolin::kx_umod_composition& a,
                         const tessolin::kx_umod_composition& b, const std::string& title,
                         tessolin::kx_umod_modification& target) {
  tessolin::kx_umod_composition difference;
  difference.setAvgeMass(a.getAvgeMass() - b.getAvgeMass());
  difference.setMonoMass(a.getMonoMass() - b.getMonoMass());
  const auto append = [&difference](const std::string& symbol, int count) {
    tessolin::kx_umod_elemref element;
    element.setSymbol(symbol);
    element.setNumber(count);
    difference.appendElement(element);
  };
  for (int i = 0; i < a.getNumberOfElements(); ++i) {
    const tessolin::kx_umod_elemref& element = *a.getElement(i);
    bool inB = false;
    const int subtracted = countOf(b, element.getSymbol(), inB);
    // A count that comes to 0 is still appended. The second loop relies on that: were it dropped,
    // the element would look as if only b had it and would be added again as negative.
    append(element.getSymbol(), element.getNumber() - subtracted);
  }
  for (int i = 0; i < b.getNumberOfElements(); ++i) {
    const tessolin::kx_umod_elemref& element = *b.getElement(i);
    bool inDifference = false;
    countOf(difference, element.getSymbol(), inDifference);
    // Only elements missing from the result so far are added. H(10) C(5) less H(2) O(1) gives H(8)
    // C(5) from the first loop and O(-1) here.
    if (!inDifference) append(element.getSymbol(), -element.getNumber());
  }
  std::string text;
  for (int i = 0; i < difference.getNumberOfElements(); ++i) {
    const tessolin::kx_umod_elemref& element = *difference.getElement(i);
    // The blank goes between elements only, so the text reads like "H(8) C(5) O(-1)", in the order
    // in which they were appended.
    if (!text.empty()) text += " ";
    text += element.getSymbol() + "(" + std::to_string(element.getNumber()) + ")";
  }
  difference.setComposition(text);
  target.setDelta(&difference);
  target.setTitle(title);
}

}  // namespace korvex
