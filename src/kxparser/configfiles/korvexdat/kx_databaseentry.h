// One sequence database or spectral library of the Databases section of
// korvex.dat: its name, the path of its files, its type, the numbers and flags
// of its line, the PARSE rules that take its accessions and descriptions out
// of FASTA title lines, and its Taxonomy_<n> recipe. An entry read from a line
// that starts with "#" is inactive: kept for writing back, unseen by searches.
#pragma once

#include <string>

namespace tessolin {

class kx_databaseentry {
 public:
  enum Type { kProtein = 0, kNucleicAcid = 1, kSpectralLibrary = 2 };

  kx_databaseentry() = default;

  // Back to the values of a new entry.
  void reset() { *this = kx_databaseentry(); }

  bool isActiveFlag() const { return m_active; }
  std::string getName() const { return m_name; }
  std::string getPath() const { return m_path; }
  int getType() const { return m_type; }
  int getColumn4() const { return m_column4; }
  int getColumn5() const { return m_column5; }
  bool isFlag6() const { return m_flag6; }
  bool isColumn7Off() const { return m_column7Off; }
  // Search threads for the database; -1 when the line gives none.
  int getThreads() const { return m_threads; }
  bool isFlag9() const { return m_flag9; }
  // Whether the accessionRef rule applies.
  bool hasReferenceRules() const { return m_referenceRules; }
  int getAccessionRule() const { return m_accessionRule; }
  int getDescriptionRule() const { return m_descriptionRule; }
  int getAccessionRefRule() const { return m_accessionRefRule; }
  // Number n of the Taxonomy_<n> section; -1 for none.
  int getTaxonomyIndex() const { return m_taxonomyIndex; }
  // Comment lines met before the entry, joined by LF, without a final LF.
  std::string getComment() const { return m_comment; }

  void setActive(bool active) { m_active = active; }
  void setName(const std::string& name) { m_name = name; }
  void setPath(const std::string& path) { m_path = path; }
  void setType(int type) { m_type = type; }
  void setColumn4(int value) { m_column4 = value; }
  void setColumn5(int value) { m_column5 = value; }
  void setFlag6(bool value) { m_flag6 = value; }
  void setColumn7Off(bool value) { m_column7Off = value; }
  void setThreads(int threads) { m_threads = threads; }
  void setFlag9(bool value) { m_flag9 = value; }
  void setReferenceRules(bool value) { m_referenceRules = value; }
  void setAccessionRule(int rule) { m_accessionRule = rule; }
  void setDescriptionRule(int rule) { m_descriptionRule = rule; }
  void setAccessionRefRule(int rule) { m_accessionRefRule = rule; }
  void setTaxonomyIndex(int index) { m_taxonomyIndex = index; }
  void setComment(const std::string& comment) { m_comment = comment; }

  // The fields after the name as a database line holds them, joined by tabs
  // (all fourteen columns less the name): how a changed entry is written back.
  std::string buildLineRest() const;
  // "AA", "NA" or "SL".
  static const char* typeText(int type);
  // Case-insensitive "AA" 0, "NA" 1, "SL" 2; anything else 0.
  static int typeFromText(const std::string& text);

 private:
  bool m_active = false;
  std::string m_name;
  std::string m_path;
  int m_type = kProtein;
  int m_column4 = 1234;
  int m_column5 = 1;
  bool m_flag6 = true;
  bool m_column7Off = false;
  int m_threads = -1;
  bool m_flag9 = false;
  bool m_referenceRules = false;
  int m_accessionRule = 0;
  int m_descriptionRule = 0;
  int m_accessionRefRule = 0;
  int m_taxonomyIndex = 0;
  std::string m_comment;
};

}  // namespace tessolin
