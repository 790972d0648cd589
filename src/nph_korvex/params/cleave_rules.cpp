/*
 * Turns an enzyme's cleavage rules into lookup tables indexed by upper-case letter, and estimates
 * from residue frequencies how likely a cleavage is. Each rule adds one table of cleaved letters
 * and one of allowed neighbours to the lists of its terminus, at the same index in both. The
 * probability functions read these tables, so build must run first.
 */
#include "nph_korvex/params/cleave_rules.h"

#include <cctype>

#include "kxparser/configfiles/chemistry/kx_enzyme.h"
#include "nph_korvex/params/search_data.h"

namespace korvex {

namespace {

// The inner cast keeps a negative char from reaching toupper, where it is undefined; the outer one
// keeps the index within 0 to 255.
std::size_t upperIndex(char residue) {
  return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(residue)));
}

void addRule(const std::string& cleave, const std::string& restrict,
             std::vector<CCleaveRules::Table>& cleaveTables,
             std::vector<CCleaveRules::Table>& allowedTables) {
  CCleaveRules::Table cuts{};
  CCleaveRules::Table allowed{};
  // Only A to Z start as allowed; other characters stay 0. Cleave "KR" with restrict "P" marks K
  // and R as cuts and allows every letter but P.
  for (int letter = 'A'; letter <= 'Z'; ++letter) allowed[static_cast<std::size_t>(letter)] = 1;
  for (char residue : cleave) cuts[upperIndex(residue)] = 1;
  for (char residue : restrict) allowed[upperIndex(residue)] = 0;
  cleaveTables.push_back(cuts);
  allowedTables.push_back(allowed);
}

// Sum over the letters that some rule of one terminus cleaves of
// f(i) * (1 - B(i)), where B(i) sums f(j) over the letters j that every rule
// cleaving i blocks.
double terminusProbability(const std::vector<CCleaveRules::Table>& cleave,
                           const std::vector<CCleaveRules::Table>& allowed,
                           const std::array<double, 26>& frequencies) {
  double probability = 0.0;
  for (int i = 'A'; i <= 'Z'; ++i) {
    bool cleaved = false;
    // Starts as all blocked, and any rule that cleaves i and allows j clears j. With K 0.06, R
    // 0.05 and P 0.05, the rule KR not before P gives 0.11 * 0.95 = 0.1045. A second rule cutting
    // K without restriction unblocks P for K alone: 0.06 + 0.0475 = 0.1075.
    std::array<bool, 26> blockedByAll{};
    blockedByAll.fill(true);
    for (std::size_t rule = 0; rule < cleave.size(); ++rule) {
      if (cleave[rule][static_cast<std::size_t>(i)] == 0) continue;
      cleaved = true;
      for (int j = 0; j < 26; ++j) {
        if (allowed[rule][static_cast<std::size_t>('A' + j)] != 0) {
          blockedByAll[static_cast<std::size_t>(j)] = false;
        }
      }
    }
    if (!cleaved) continue;
    double blocked = 0.0;
    for (std::size_t j = 0; j < 26; ++j) {
      if (blockedByAll[j]) blocked += frequencies[j];
    }
    probability += frequencies[static_cast<std::size_t>(i - 'A')] * (1.0 - blocked);
  }
  return probability;
}

}  // namespace

CCleaveRules::CCleaveRules(CGlobalContext* context_) : context(context_) {}

CCleaveRules::~CCleaveRules() { release(); }

void CCleaveRules::release() {
  nTermCleave.clear();
  cTermCleave.clear();
  nTermAllowed.clear();
  cTermAllowed.clear();
  title.clear();
  semiSpecific = false;
  independent = false;
  nTermCount = 0;
  cTermCount = 0;
  singleCTermRule = false;
}

void CCleaveRules::build(const tessolin::kx_enzyme& enzyme) {
  // addRule appends, so without this a second build would mix two enzymes' rules.
  release();
  title = enzyme.getTitle().substr(0, kMaxTitleLength);
  semiSpecific = enzyme.isSemiSpecific();
  independent = enzyme.isIndependent();
  const int rules = enzyme.getNumberOfCleavageRules();
  for (int rule = 0; rule < rules; ++rule) {
    const int term = enzyme.getTerm(rule);
    if (term == tessolin::kx_enzyme::kNTerm) {
      addRule(enzyme.getCleave(rule), enzyme.getRestrict(rule), nTermCleave, nTermAllowed);
    } else if (term == tessolin::kx_enzyme::kCTerm) {
      addRule(enzyme.getCleave(rule), enzyme.getRestrict(rule), cTermCleave, cTermAllowed);
    }
  }
  // Counted from the tables, since a rule whose terminus is neither of the two is skipped above.
  nTermCount = static_cast<std::int32_t>(nTermCleave.size());
  cTermCount = static_cast<std::int32_t>(cTermCleave.size());
  singleCTermRule = nTermCount == 0 && cTermCount == 1 && !independent;
}

double CCleaveRules::getCleavageProbability(const std::array<double, 26>& frequencies) {
  const double pN = terminusProbability(nTermCleave, nTermAllowed, frequencies);
  const double pC = terminusProbability(cTermCleave, cTermAllowed, frequencies);
  // The chance of at least one of two independent events: 0.1 and 0.2 give 0.28, not 0.3.
  cleavageProbability = pN + pC - pN * pC;
  return cleavageProbability;
}

double CCleaveRules::getCleavageProbability() {
  // The search data's residueFrequencies must be set before this call, as it is dereferenced
  // unchecked.
  return getCleavageProbability(*getSearchData().residueFrequencies);
}

}  // namespace korvex
