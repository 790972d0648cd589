// PeptideSectionWriter: the lines of one query's ranked matches in a peptide
// section ("peptides", "decoy_peptides", "et_peptides", "et_decoy_peptides",
// "library_peptides", "crosslink_peptides"). Every key starts with
// q<query>_p<rank>. While it walks the matches it feeds the protein
// collection, the error-tolerant accession set and the library identifiers,
// and hands the chosen matches to the Percolator hook.
//
// Format of every key: docs/formats/results-file.md. Not thread-safe.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "nph_korvex/output/et_mods_line.h"
#include "nph_korvex/output/outfile_neighbours.h"
#include "nph_korvex/output/peptide_records.h"
#include "nph_korvex/output/protein_collection.h"

namespace korvex {

class COutfile;
class CModification;
class CountedFile;

// The spectral library search as the library peptides read it (the engine's
// library searcher stands behind it).
class LibraryEntrySource {
 public:
  virtual ~LibraryEntrySource() = default;
  // The library file of database exists and read without error.
  virtual bool available(int database) const = 0;
  // The accession of entry n ("" when the entry has none).
  virtual std::string accession(int database, int entry) const = 0;
  virtual int precursorCharge(int database, int entry) const = 0;
  virtual double precursorMz(int database, int entry) const = 0;
  // The reference proteins of entry n as occurrences.
  virtual std::vector<OutfileOccurrence> referenceProteins(int database, int entry) const = 0;
};

// The feature finder and Percolator input writer. The default does nothing:
// no Percolator line is written until a feature finder is plugged in.
class PercolatorHook {
 public:
  virtual ~PercolatorHook() = default;
  virtual void prepareQuery(int /*queryNumber*/, const OutfileQueryMatches& /*query*/) {}
  // The Percolator input line of the match at rankIndex (0-based); R is
  // its main modification string.
  virtual std::string matchLine(int /*rankIndex*/, const OutfileQueryMatches& /*query*/,
                                const std::string& /*R*/, bool /*isDecoy*/) {
    return {};
  }
};

// Which ranks of a query get a Percolator line: rank 1 unless it carries an
// error-tolerant modification; for target results ranks 2 to 6 while each
// scores at least 20 and within a fifth of the top score (the first that
// fails ends the run; an error-tolerant rank is skipped only).
std::vector<bool> percolatorRanks(const OutfileQueryMatches& query, bool isDecoy);

// A crosslinker modification of the search, keyed by its code.
struct CrosslinkerEntry {
  bool loopLink = false;
  int number = -1;  // the crosslinker's number in the search, -1: unknown
  int linkerIndex = -1;
};
using CrosslinkerMap = std::map<int, CrosslinkerEntry>;

// The fixed modifications and then the variable ones flagged as
// crosslinkers; numbers from names (title -> number).
CrosslinkerMap buildCrosslinkerMap(std::span<const CModification* const> fixedMods,
                                   std::span<const CModification* const> variableMods,
                                   const std::map<std::string, int>& names, bool loopLinkSearch);

// The character that shows crosslinker number n: '0'..'9' for 0..9, 'A'..'W'
// for 10..32 (read back by the reader's digit value); above 32, and for an
// unknown number, '0'.
char crosslinkerChar(int number);

// Walks slots of a code-character string through the crosslinker map.
struct CrosslinkMapping {
  std::string monolink;  // one item per slot: "0" or a linker index
  std::vector<std::pair<int, int>> loopLinks;
  bool sawCrosslinker = false;
  int pending1 = 999;
  int pending2 = 999;

  // Maps slot k of codes in place.
  void mapSlot(std::string& codes, int k, const CrosslinkerMap& map);
  void mapAll(std::string& codes, const CrosslinkerMap& map);
  // "a:b,c:d"
  std::string sitePairs() const;
};

// "i:v" for the N-terminus and residues 1..L whose site mass is not 0.
std::string formatSiteMasses(int length, std::span<const std::int16_t> siteMasses);

// What the crosslink peptide lines add to a peptide's residue mass: each
// modification code's mass change (decimal code -> Da) and the N- plus
// C-terminal group mass of the main mass component.
struct CrosslinkPeptideMasses {
  std::map<std::string, double> deltas;
  double terminalGroupMass = 0.0;
};

struct PeptideWriterSettings {
  int tempFile = 6;  // which peptide section: temporary file 6..11
  bool isDecoy = false;
  // Database types of the search (0 amino acid, 1 nucleic acid, 2 library).
  std::vector<int> databaseTypes;
  bool libraryReferences = false;  // a library of the search has a reference database
  bool permutationCycle = false;   // PRINT_ATTRIBUTE_permutation_cycle
  // The mass component name of a modification group; null when the search
  // does not use modification groups.
  std::function<std::string(int modGroup)> componentName;
  ProteinCollectionPolicy policy;
  EtModsContext et;
  // The error-tolerant modification list of a query's list index.
  std::function<std::span<const CModification* const>(int listIndex)> etList;
  const LibraryEntrySource* library = nullptr;
  PercolatorHook* percolator = nullptr;
  CountedFile* percolatorFile = nullptr;  // null: no Percolator lines
  CrosslinkerMap crosslinkers;
  // Crosslink kind: code (decimal) -> mass change, and the N- plus
  // C-terminal group mass of the main component.
  std::map<std::string, double> crosslinkDeltas;
  double terminalGroupMass = 0.0;
};

class PeptideSectionWriter {
 public:
  PeptideSectionWriter(COutfile& outfile, PeptideWriterSettings settings);

  // The lines of query number queryNumber. Protein counts of crosslinked
  // peptides are set in query.
  void writeQueryMatches(CountedFile& file, int queryNumber, OutfileQueryMatches& query);
  // Sets each crosslinked peptide occurrence's count to the number of
  // distinct mass differences among the query's crosslinked matches in
  // which its accession takes part.
  static void countCrosslinkProteins(OutfileQueryMatches& query);

 private:
  struct RankTexts;
  void writeRank(CountedFile& file, int queryNumber, int rank, OutfileQueryMatches& query,
                 OutfilePeptideMatch& match, double topScore, bool percolatorLine);
  void addLibraryProteins(OutfilePeptideMatch& match, const OutfileQueryMatches& query,
                          double& delta) const;
  void collectLibraryId(const OutfilePeptideMatch& match, const OutfileOccurrence& occurrence,
                        std::string& accession, std::string& identifiers) const;
  void writeCrosslinkLines(CountedFile& file, const std::string& prefix,
                           const OutfilePeptideMatch& match, const RankTexts& texts, double delta);
  int sectionId() const;
  bool isLibraryDatabase(int database) const;

  COutfile& m_outfile;
  PeptideWriterSettings m_settings;
};

}  // namespace korvex
