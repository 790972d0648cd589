/*
 * Turns one parsed taxonomy section into the plain record that a search reads. fillFromConfig
 * first resets the record through clear, then copies the flags, the capped lists and the rules
 * from the parser's object. List entries are taken in index order, so whatever exceeds a cap is
 * lost from the end. Fixed-size text fields are cut to fit and stay null-terminated.
 */
#include "tessolin/seqdb/taxonomy_rules.h"

#include <cstdio>

namespace tessolin {
namespace {

// Copies count entries of a section list, at most capacity of them.
template <typename T, typename Get>
void copyList(std::vector<T>& to, int count, std::size_t capacity, Get get) {
  // The cap counts what the list already holds, so callers pass an emptied one. With 12 species
  // files and a cap of 10, entries 0 to 9 are kept; a count of zero or less copies nothing.
  for (int i = 0; i < count && to.size() < capacity; ++i) to.push_back(get(i));
}

}  // namespace

void TAX_RULE_ENTRY::setFromConfig(const kx_taxonomyrule& entry) {
  kind = entry.getKind();
  chopFlags = entry.getChopFlags();
  // Keeps at most 11 characters of the label plus the terminator, so longer labels that share
  // their first 11 become equal here.
  std::snprintf(name, kNameSize, "%s", entry.getLabel().c_str());
  rule.setFromConfig(*entry.getRule());
}

void TAX_RULE_ENTRY::clear() {
  kind = 0;
  chopFlags = 0;
  name[0] = '\0';
  rule.clear();
}

TAXONOMY_RULES::TAXONOMY_RULES() = default;

TAXONOMY_RULES::~TAXONOMY_RULES() = default;

void TAXONOMY_RULES::clear() {
  enabled = false;
  errorLevel = 1;
  fromRefFile = false;
  concatRefFileLines = true;
  descriptionLineSep = 0;
  noBreakDescLineIf.clear();
  srcDatabaseRule.clear();
  doThisRuleFirst.clear();
  accFromSpeciesLine.clear();
  speciesFiles.clear();
  strStrFiles.clear();
  nodesFiles.clear();
  rules.clear();
  defaultRule.clear();
  strStrRule.clear();
  prefixRemoves.clear();
  suffixRemoves.clear();
  for (std::string& pattern : kindPatterns) pattern.clear();
  quickRefSearch[0] = '\0';
  gencodeFiles.clear();
  taxId = -1;
  taxIdGiven = false;
  standardTranslation = true;
}

void TAXONOMY_RULES::fillFromConfig(const kx_taxonomyrules* from) {
  // The lists below are appended to, so without this reset a second fill would keep the previous
  // section's entries and count them against the caps.
  clear();
  if (from == nullptr) return;
  section = *from;
  enabled = from->isEnabledFlag();
  errorLevel = from->getErrorLevel();
  fromRefFile = from->isFromRefFile();
  concatRefFileLines = from->isConcatRefFileLines();
  descriptionLineSep = from->getDescriptionLineSep();

  copyList(noBreakDescLineIf, from->getNumberOfNoBreakDescLineIf(), kMaxNoBreakDescLineIf,
           [from](int i) { return from->getNoBreakDescLineIf(i); });

  srcDatabaseRule.setFromConfig(*from->getSrcDatabaseRule());
  doThisRuleFirst.setFromConfig(*from->getDoThisRuleFirst());
  accFromSpeciesLine.setFromConfig(*from->getAccFromSpeciesLine());
  defaultRule.setFromConfig(*from->getDefaultRule());
  strStrRule.setFromConfig(*from->getStrStrRule());

  copyList(speciesFiles, from->getNumberOfSpeciesFiles(), kMaxFiles,
           [from](int i) { return *from->getSpeciesFile(i); });
  copyList(strStrFiles, from->getNumberOfStrStrFiles(), kMaxFiles,
           [from](int i) { return *from->getStrStrFile(i); });
  copyList(nodesFiles, from->getNumberOfNodesFiles(), kMaxFiles,
           [from](int i) { return *from->getNodesFile(i); });
  copyList(gencodeFiles, from->getNumberOfGencodeFiles(), kMaxFiles,
           [from](int i) { return *from->getGencodeFile(i); });

  for (int i = 0; i < from->getNumberOfRules() && rules.size() < kMaxRules; ++i) {
    rules.emplace_back().setFromConfig(*from->getRule(i));
  }

  copyList(prefixRemoves, from->getNumberOfPrefixRemoves(), kMaxRemoves,
           [from](int i) { return from->getPrefixRemove(i); });
  copyList(suffixRemoves, from->getNumberOfSuffixRemoves(), kMaxRemoves,
           [from](int i) { return from->getSuffixRemove(i); });

  for (int kind = 0; kind < kx_taxonomyrules::kNumberOfKinds; ++kind) {
    kindPatterns[static_cast<std::size_t>(kind)] = from->getKindRegex(kind);
  }
  std::snprintf(quickRefSearch, kQuickRefSearchSize, "%s", from->getQuickRefSearch().c_str());
  taxId = from->getTaxID();
  // Asked apart from the value, so that a line giving the default number still counts as given.
  taxIdGiven = from->findIndex("TaxID") >= 0;
  standardTranslation = !from->isMitochondrialTranslation();
}

}  // namespace tessolin
