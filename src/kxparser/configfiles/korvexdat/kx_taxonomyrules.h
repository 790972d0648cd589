// The Taxonomy_<n> section of korvex.dat: one recipe for finding the taxon of
// a protein in the databases that name it: from a species text in the FASTA
// title line, from an identifier looked up in a mapping file, from NCBI
// taxonomy dump files and so on. The object holds the recipe's typed values
// and the section's stored lines; the engine copies it into its fixed
// taxonomy record and the taxonomy file finder reads its file lists.
//
// Objects copy by value; a copy compiles its rules again.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/common/kx_parserule.h"
#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

// One file of a taxonomy file list: its kind (a rule kind) and its name.
class kx_taxonomyfile {
 public:
  kx_taxonomyfile() = default;
  kx_taxonomyfile(int kind, std::string file) : m_kind(kind), m_file(std::move(file)) {}

  int getKind() const { return m_kind; }
  const std::string& getFile() const { return m_file; }

 private:
  int m_kind = 0;
  std::string m_file;
};

// One rule that finds the taxon: a kind, a parse rule picking the identifier
// or species text out of a title line, and which decorations to chop off it.
class kx_taxonomyrule {
 public:
  // Chop flags.
  static constexpr int kChopP = 1;
  static constexpr int kChopS = 2;
  static constexpr int kChopW = 4;

  int getKind() const { return m_kind; }
  void setKind(int kind) { m_kind = kind; }
  const kx_parserule* getRule() const { return &m_rule; }
  kx_parserule* getRule() { return &m_rule; }
  int getChopFlags() const { return m_chopFlags; }
  void setChopFlags(int flags) { m_chopFlags = flags; }
  const std::string& getLabel() const { return m_label; }
  void setLabel(std::string label) { m_label = std::move(label); }

 private:
  int m_kind = 0;
  kx_parserule m_rule;
  int m_chopFlags = 0;
  std::string m_label;
};

class kx_taxonomyrules : public kx_configsection {
 public:
  // Rule kinds: the words of a rule value, the index of the kind patterns and
  // the kind of a file list entry.
  enum RuleKind {
    kNcbi = 0,
    kSwissProt = 1,
    kPdb = 2,
    kGi2TaxId = 3,
    kAcc2TaxId = 4,
    kExplicit = 5,
  };
  static constexpr int kNumberOfKinds = 6;
  // Limits of the text lists, counted over the whole section.
  static constexpr int kMaxNoBreakDescLineIf = 300;
  static constexpr int kMaxPrefixRemoves = 100;
  static constexpr int kMaxSuffixRemoves = 100;
  // The longest identifier, quick reference text or rule pattern kept.
  static constexpr std::size_t kMaxTextLength = 127;
  // Kind pattern of SWISSPROT title lines until the section says otherwise.
  static constexpr const char* kDefaultSwissProtRegex = "^\\([A-Z0-9]*\\) *[ABEV] *\\([0-9]*\\):";

  kx_taxonomyrules() { clear(); }

  // Back to the state after construction; stored lines use a tab.
  void clear();

  bool isEnabledFlag() const { return m_enabled; }
  void setEnabled(bool enabled) { m_enabled = enabled; }
  std::string getIdentifier() const { return m_identifier; }
  void setIdentifier(std::string identifier) { m_identifier = std::move(identifier); }
  int getErrorLevel() const { return m_errorLevel; }
  void setErrorLevel(int level) { m_errorLevel = level; }
  bool isFromRefFile() const { return m_fromRefFile; }
  void setFromRefFile(bool value) { m_fromRefFile = value; }
  bool isConcatRefFileLines() const { return m_concatRefFileLines; }
  void setConcatRefFileLines(bool value) { m_concatRefFileLines = value; }
  char getDescriptionLineSep() const { return m_descriptionLineSep; }
  void setDescriptionLineSep(char separator) { m_descriptionLineSep = separator; }

  // Lists are read by index 0 .. count - 1.
  int getNumberOfNoBreakDescLineIf() const { return count(m_noBreakDescLineIf); }
  std::string getNoBreakDescLineIf(int i) const { return m_noBreakDescLineIf[i]; }
  void addNoBreakDescLineIf(std::string text) { m_noBreakDescLineIf.push_back(std::move(text)); }

  int getNumberOfSpeciesFiles() const { return count(m_speciesFiles); }
  const kx_taxonomyfile* getSpeciesFile(int i) const { return &m_speciesFiles[i]; }
  void addSpeciesFile(const kx_taxonomyfile& file) { m_speciesFiles.push_back(file); }
  int getNumberOfStrStrFiles() const { return count(m_strStrFiles); }
  const kx_taxonomyfile* getStrStrFile(int i) const { return &m_strStrFiles[i]; }
  void addStrStrFile(const kx_taxonomyfile& file) { m_strStrFiles.push_back(file); }
  int getNumberOfNodesFiles() const { return count(m_nodesFiles); }
  const kx_taxonomyfile* getNodesFile(int i) const { return &m_nodesFiles[i]; }
  void addNodesFile(const kx_taxonomyfile& file) { m_nodesFiles.push_back(file); }
  int getNumberOfGencodeFiles() const { return count(m_gencodeFiles); }
  const kx_taxonomyfile* getGencodeFile(int i) const { return &m_gencodeFiles[i]; }
  void addGencodeFile(const kx_taxonomyfile& file) { m_gencodeFiles.push_back(file); }

  int getNumberOfRules() const { return count(m_rules); }
  const kx_taxonomyrule* getRule(int i) const { return &m_rules[i]; }
  void addRule(const kx_taxonomyrule& rule) { m_rules.push_back(rule); }

  int getNumberOfPrefixRemoves() const { return count(m_prefixRemoves); }
  std::string getPrefixRemove(int i) const { return m_prefixRemoves[i]; }
  void addPrefixRemove(std::string text) { m_prefixRemoves.push_back(std::move(text)); }
  int getNumberOfSuffixRemoves() const { return count(m_suffixRemoves); }
  std::string getSuffixRemove(int i) const { return m_suffixRemoves[i]; }
  void addSuffixRemove(std::string text) { m_suffixRemoves.push_back(std::move(text)); }

  // "" for a kind outside 0 .. 5.
  std::string getKindRegex(int kind) const;
  void setKindRegex(int kind, std::string pattern);

  const kx_parserule* getSrcDatabaseRule() const { return &m_srcDatabaseRule; }
  kx_parserule* getSrcDatabaseRule() { return &m_srcDatabaseRule; }
  const kx_parserule* getDoThisRuleFirst() const { return &m_doThisRuleFirst; }
  kx_parserule* getDoThisRuleFirst() { return &m_doThisRuleFirst; }
  const kx_parserule* getAccFromSpeciesLine() const { return &m_accFromSpeciesLine; }
  kx_parserule* getAccFromSpeciesLine() { return &m_accFromSpeciesLine; }
  const kx_taxonomyrule* getDefaultRule() const { return &m_defaultRule; }
  kx_taxonomyrule* getDefaultRule() { return &m_defaultRule; }
  const kx_taxonomyrule* getStrStrRule() const { return &m_strStrRule; }
  kx_taxonomyrule* getStrStrRule() { return &m_strStrRule; }

  std::string getQuickRefSearch() const { return m_quickRefSearch; }
  void setQuickRefSearch(std::string text) { m_quickRefSearch = std::move(text); }
  int getTaxID() const { return m_taxID; }
  void setTaxID(int taxID) { m_taxID = taxID; }
  bool isMitochondrialTranslation() const { return m_mitochondrialTranslation; }
  void setMitochondrialTranslation(bool value) { m_mitochondrialTranslation = value; }

  // The names of the NodesFiles entries, then of the SpeciesFiles entries:
  // the files that a taxonomy update must leave where they are.
  std::vector<std::string> filesToKeep() const;

 private:
  template <typename T>
  static int count(const std::vector<T>& list) {
    return static_cast<int>(list.size());
  }

  bool m_enabled = false;
  std::string m_identifier;
  int m_errorLevel = 1;
  bool m_fromRefFile = false;
  bool m_concatRefFileLines = true;
  char m_descriptionLineSep = 0;
  std::vector<std::string> m_noBreakDescLineIf;
  std::vector<kx_taxonomyfile> m_speciesFiles;
  std::vector<kx_taxonomyfile> m_strStrFiles;
  std::vector<kx_taxonomyfile> m_nodesFiles;
  std::vector<kx_taxonomyfile> m_gencodeFiles;
  std::vector<kx_taxonomyrule> m_rules;
  std::vector<std::string> m_prefixRemoves;
  std::vector<std::string> m_suffixRemoves;
  std::array<std::string, kNumberOfKinds> m_kindRegex;
  kx_parserule m_srcDatabaseRule;
  kx_parserule m_doThisRuleFirst;
  kx_parserule m_accFromSpeciesLine;
  kx_taxonomyrule m_defaultRule;
  kx_taxonomyrule m_strStrRule;
  std::string m_quickRefSearch;
  int m_taxID = -1;
  bool m_mitochondrialTranslation = false;
};

namespace kx_filesystem {

// Moves every file of fromDirectory into toDirectory except the NodesFiles
// and SpeciesFiles of rules (null: none kept). As the list form otherwise.
bool moveAllFiles(const std::string& fromDirectory, const std::string& toDirectory,
                  std::string& errorText, const kx_taxonomyrules* rules);

}  // namespace kx_filesystem
}  // namespace tessolin
