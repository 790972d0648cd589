// TAXONOMY_RULES: one Taxonomy_<n> section of korvex.dat as the taxonomy
// filter of a search reads it, with every parse rule compiled once into a
// TAX_RULE (a pattern that does not compile, or that has another number of
// sub-expressions than one, is reported as message 127 or 128 and left
// without compiled form). The lists are capped at the capacities below;
// entries beyond a capacity are not copied.
//
// The record lives in the search parameters and is filled while the
// search's databases are prepared, before search threads start; afterwards
// it is only read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_taxonomyrules.h"
#include "tessolin/seqdb/accession_rule.h"

namespace tessolin {

// One rule of a taxonomy section: its kind (a kx_taxonomyrules::RuleKind),
// its parse rule, its CHOP: flags (kx_taxonomyrule::kChopP, kChopS, kChopW)
// and its name, the text after "RULE_" (empty for the default and strstr
// rules).
struct TAX_RULE_ENTRY {
  static constexpr std::size_t kNameSize = 12;

  std::int32_t kind = 0;
  TAX_RULE rule;
  std::int32_t chopFlags = 0;
  char name[kNameSize] = {};

  void setFromConfig(const kx_taxonomyrule& entry);
  void clear();
};

class TAXONOMY_RULES {
 public:
  static constexpr std::size_t kMaxNoBreakDescLineIf = 301;
  static constexpr std::size_t kMaxFiles = 10;
  static constexpr std::size_t kMaxRules = 20;
  static constexpr std::size_t kMaxRemoves = 101;
  static constexpr std::size_t kQuickRefSearchSize = 100;

  TAXONOMY_RULES();
  virtual ~TAXONOMY_RULES();
  TAXONOMY_RULES(const TAXONOMY_RULES&) = delete;
  TAXONOMY_RULES& operator=(const TAXONOMY_RULES&) = delete;

  // Clears, then copies rules; null leaves the cleared record.
  void fillFromConfig(const kx_taxonomyrules* rules);
  // Every list, rule and value back to its default; the section copy stays.
  void clear();

  kx_taxonomyrules section;
  bool enabled = false;
  std::int32_t errorLevel = 1;
  bool fromRefFile = false;
  bool concatRefFileLines = true;
  char descriptionLineSep = 0;
  std::vector<std::string> noBreakDescLineIf;
  TAX_RULE srcDatabaseRule;
  TAX_RULE doThisRuleFirst;
  TAX_RULE accFromSpeciesLine;
  std::vector<kx_taxonomyfile> speciesFiles;
  std::vector<kx_taxonomyfile> strStrFiles;
  std::vector<kx_taxonomyfile> nodesFiles;
  std::vector<TAX_RULE_ENTRY> rules;
  TAX_RULE_ENTRY defaultRule;
  TAX_RULE_ENTRY strStrRule;
  std::vector<std::string> prefixRemoves;
  std::vector<std::string> suffixRemoves;
  // By rule kind.
  std::array<std::string, kx_taxonomyrules::kNumberOfKinds> kindPatterns;
  char quickRefSearch[kQuickRefSearchSize] = {};
  std::vector<kx_taxonomyfile> gencodeFiles;
  std::int32_t taxId = -1;
  // Whether the section has a TaxID line.
  bool taxIdGiven = false;
  bool standardTranslation = true;
};

}  // namespace tessolin
