// Reader of the tab-separated result file that NIST MSPepSearch writes for
// one chunk of queries searched against one spectral library block.
//
// The caller splits each line into cells and hands the header row to
// parseHeader and every data row to parseRow. The parser maps columns by
// their header names, checks every cell of a data row, maps the program's
// 1-based spectrum number back to the search's query number through the
// query map, resolves the library peptide's modifications through the
// Unimod configuration and keeps the result as its current row. A refused
// row leaves a reason in getErrorText; the parser never throws and never
// reports by itself.
//
// One parser belongs to one thread. The Unimod configuration, the query map
// and the hydrogen mass are kept by reference and must outlive the parser;
// the configuration is only read.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tessolin {

class kx_umod_configfile;
class kx_umod_modification;
class kx_umod_specificity;

class MSPepSearchParser {
 public:
  // Column numbers of the result file, in the order of kColumnNames.
  enum Column {
    kNum,
    kRank,
    kLibrary,
    kId,
    kMass,
    kDelta,
    kLibPrecursorMz,
    kScore,
    kPeptide,
    kCharge,
    kFlankRes,
    kMods,
    kProtein,
    kNumberOfColumns
  };
  static const char* const kColumnNames[kNumberOfColumns];

  // One modification of the library peptide. position: 0 the N-terminus,
  // 1..L the residues of a peptide of length L, L + 1 the C-terminus.
  // Masses are monoisotopic; neutralLossMass is the first neutral loss of
  // the matched specificity, 0 when none.
  struct ModificationRecord {
    int position = 0;
    double modificationMass = 0;
    double neutralLossMass = 0;
    std::string name;
  };

  // One accepted data row. queryIndex is the search's query number found in
  // the query map; queryNumber is the spectrum's number in the MGF file.
  struct Row {
    int queryIndex = -1;
    int queryNumber = -1;
    int rank = -1;
    int libraryNumber = -1;
    std::string libraryId;
    double peptideMass = 0;
    double mass = 0;
    double deltaMz = 0;
    double libPrecursorMz = 0;
    double score = 0;
    std::string peptide;
    int charge = 0;
    std::vector<ModificationRecord> modifications;
    char residueBefore = '\0';
    char residueAfter = '\0';
    std::string protein;
  };

  // queryMap: position in the chunk's query list (from 0) to the number of
  // the query there (0 for an empty slot).
  MSPepSearchParser(const kx_umod_configfile& unimod, const std::map<int, int>& queryMap,
                    double hydrogenMass);
  virtual ~MSPepSearchParser() = default;

  MSPepSearchParser(const MSPepSearchParser&) = delete;
  MSPepSearchParser& operator=(const MSPepSearchParser&) = delete;

  virtual bool isRowValid() const { return m_rowValid; }
  virtual std::string getErrorText() const { return m_errorText; }
  virtual void reset();
  // True when the row was accepted; the current row then holds it.
  virtual bool parseRow(const std::vector<std::string>& cells);
  // True when the line is not empty and starts with '>'.
  virtual bool isCommentLine(const std::string& line) const;
  virtual bool hasHeaderRow() const { return true; }
  // Rebuilds the column map; true when all column names were found.
  virtual bool parseHeader(const std::vector<std::string>& cells);

  Row getRow() const { return m_row; }

 protected:
  // Parses the "Mods" cell for a peptide of length peptideLength into the
  // current row; false with the error text set when the cell is malformed.
  bool parseModifications(const std::string& mods, int peptideLength);
  // Finds the modification titled name and its specificity for site, falling
  // back to "N-term" when first or "C-term" when last. False, with the error
  // text set, when either is missing; modification is then null or not.
  bool lookupModification(const std::string& name, const std::string& site, bool first, bool last,
                          const kx_umod_modification*& modification,
                          const kx_umod_specificity*& specificity);

 private:
  bool refuse(const std::string& text);

  const kx_umod_configfile& m_unimod;
  const std::map<int, int>& m_queryMap;
  double m_hydrogenMass;

  bool m_rowValid = false;
  std::string m_errorText;
  Row m_row;
  std::vector<std::string> m_libraries;
  std::vector<int> m_columnMap;
};

}  // namespace tessolin
