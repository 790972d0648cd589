// CCleaveRules: the search-time form of the selected enzyme. Each rule keeps
// two tables indexed by character code: where the rule cuts (1 at every
// residue it cleaves) and which neighbours let it cut (1 for the letters A to
// Z that do not block it, 0 for its restrict residues and for every
// non-letter). Residue letters are taken in upper case, so a rule written
// in lower case acts on the same residues.
//
// Built on the main thread once per search (and once more for a pass that
// must not cleave); read-only while search threads run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessolin {
class kx_enzyme;
}

namespace korvex {

class CGlobalContext;

class CCleaveRules {
 public:
  using Table = std::array<std::int32_t, 256>;
  static constexpr std::size_t kMaxTitleLength = 49;

  explicit CCleaveRules(CGlobalContext* context = nullptr);
  virtual ~CCleaveRules();
  CCleaveRules(const CCleaveRules&) = delete;
  CCleaveRules& operator=(const CCleaveRules&) = delete;

  // Fills the object from enzyme, releasing what it held.
  void build(const tessolin::kx_enzyme& enzyme);
  // The probability that a random peptide bond is cleaved, from the residue
  // frequencies of the search data; stored in cleavageProbability.
  double getCleavageProbability();
  // The same for a given frequency table ('A' to 'Z').
  double getCleavageProbability(const std::array<double, 26>& frequencies);

  CGlobalContext* context;
  double cleavageProbability = 0.0;
  std::string title;
  bool semiSpecific = false;
  bool independent = false;
  std::vector<Table> nTermCleave;
  std::vector<Table> cTermCleave;
  std::vector<Table> nTermAllowed;
  std::vector<Table> cTermAllowed;
  std::int32_t nTermCount = 0;
  std::int32_t cTermCount = 0;
  bool singleCTermRule = false;

 private:
  void release();
};

}  // namespace korvex
