// What the results file writer reads of subsystems that are not in this
// folder, as small records and interfaces: the result lists of a pass
// (OutfileResults), the job's databases and task (OutfileJob), the queries
// (OutfileQueries), the main mass component (OutfileMassComponent), the
// spectral library search (SpectralLibrarySource) and the writers of the
// sections that live elsewhere (OutfileSectionWriters). The search process
// fills them from its own objects; tests fill them by hand.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

class COutfile;
class CQueryArray;
class CountedFile;
class CModification;

// The header's view of one kind of results (target or decoy) at the end of
// the standard pass.
struct OutfileResults {
  static constexpr int kDistributionBins = 1024;
  // Per database, in the search's database order.
  std::vector<std::uint32_t> sequences;
  std::vector<std::uint32_t> sequencesAfterTaxonomy;
  std::vector<std::int64_t> residues;
  // The query set finally used for fingerprint scoring (0 when none).
  int chosenIteration = 0;
  // One distribution per iteration; a missing one counts as all zero.
  std::vector<std::array<std::int32_t, kDistributionBins>> distributions;
  // The fingerprint protein hit list: per hit its rank under each iteration.
  std::vector<std::vector<int>> hitRanks;
  int rankedHitCount = 0;
  int proteinHitCount = 0;
  // Hits beyond those reported that fingerprint mixtures hold: the summary
  // writes them after the reported ones.
  int mixtureMemberCount = 0;
};

// A database of the search as the job manager's control record gives it.
struct OutfileDatabase {
  std::string name;
  std::string fastaFile;
  std::string release;
  int type = 0;  // 0 amino acid, 1 nucleic acid, 2 spectral library
  // Error-tolerant sequence count of the database.
  std::int64_t etSequences = 0;
};

// The reference FASTA database chosen for a spectral library.
struct OutfileReferenceDatabase {
  std::string name;
  std::string fastaFile;
  std::string release;
};

// The job manager's facts for the header.
struct OutfileJob {
  std::vector<OutfileDatabase> databases;
  // A manual error-tolerant search searches its listed entries, and only
  // those, error-tolerantly: its error-tolerant sequence counts are the
  // entries it searched, filled in from the results.
  bool listedEntriesErrorTolerant = false;
  std::optional<std::uint64_t> taskId;
  // The reference database the job manager selects for the library at
  // position i (false when the library has none or selection failed; a
  // failure is reported by the job manager itself).
  std::function<bool(int position, OutfileReferenceDatabase& reference)> referenceDatabase;
};

// The queries of the search.
struct OutfileQueries {
  int count = 0;
  // Per query (in query order) the intensity-iteration level at which it
  // is first used for fingerprint scoring.
  std::vector<int> iterationLevels;
  // The largest, over queries with fragment ions or tags, of the peak count
  // and twice the tag count; 0 when there are none.
  int largestPeakCount = 0;
};

// The main mass component of the search, as the masses section reads it.
struct OutfileMassComponent {
  // Residue masses A..Z and element masses, per mass type (0 mono, 1 avg).
  std::array<std::array<double, 26>, 2> residues{};
  std::array<double, 2> hydrogen{}, carbon{}, nitrogen{}, oxygen{}, electron{};
  // The terminal record: N- and C-terminal group masses of the search.
  double nTerm = 0.0;
  double cTerm = 0.0;
  // Plain group masses without modification.
  double plainNTerm = 0.0;
  double plainCTerm = 0.0;
  // Variable modifications of the main set: the first list's entries 1..n
  // and the second list's entries 0..n-1.
  std::vector<const CModification*> firstList;
  std::vector<const CModification*> secondList;
  std::vector<const CModification*> fixedMods;
  std::vector<std::vector<double>> ignoreMasses;
};

// The spectral library search object of the process (not owned).
class SpectralLibrarySource {
 public:
  virtual ~SpectralLibrarySource() = default;
  // Modification names met in the libraries, with their numbers.
  virtual const std::map<std::string, int>& modificationNumbers() const = 0;
  // Per database position the reference database number.
  virtual std::vector<int> referenceDatabaseNumbers() const = 0;
  // The entry count of the library file at position, when there is one and
  // it read without error.
  virtual std::optional<int> libraryEntries(int position) const = 0;
  // The command text of position ("" when none).
  virtual std::string commandText(int position) const = 0;
  // The combined fragment tolerance of the library and its unit ("Da" or
  // "ppm"), when the main configuration has library options.
  virtual std::optional<std::pair<double, std::string>> fragmentTolerance(int position) const = 0;
};

// Extra lines handed to the masses section: (text, lines in it).
using ExtraMassesText = std::vector<std::pair<std::string, int>>;

// One chunk's call of outputIntermediateFile.
struct OutfileChunk {
  bool errorTolerantPass = false;
  bool crosslinkPass = false;
  bool lastPass = false;
  bool lastChunk = false;  // as the query array says
  std::time_t searchStart = 0;
  const OutfileResults* target = nullptr;
  const OutfileResults* decoy = nullptr;
  const OutfileJob* job = nullptr;
  ExtraMassesText extraMasses;
  bool descriptions = true;
  bool splitPercolator = true;
  bool node = false;
};

// Which summary or peptide file a section writer fills.
enum class OutfileTarget {
  kTarget,
  kDecoy,
  kLibrary,
  kCrosslink,
  kErrorTolerant,
  kErrorTolerantDecoy
};

// Writers of sections whose content other parts of the engine own. Each
// writes content lines only (COutfile writes the opening lines), counts
// what it writes, and marks its sections present through COutfile. The
// defaults write nothing.
class OutfileSectionWriters {
 public:
  virtual ~OutfileSectionWriters() = default;
  // Configuration sections.
  virtual void writeQuantitation(COutfile&, CountedFile&) {}
  virtual void writeCrosslinking(COutfile&, CountedFile&) {}
  virtual void writeUnimodXl(COutfile&, CountedFile&) {}
  virtual void writeUnimod(COutfile&, CountedFile&) {}
  virtual void writeEnzyme(COutfile&, CountedFile&) {}
  virtual void writeTaxonomy(COutfile&, CountedFile&) {}
  // Whether the quantitation method, the enzyme and the taxonomy choice of
  // the search are found in their files; a section that would stay empty
  // is neither written nor listed in the index.
  virtual bool quantitationAvailable(COutfile&) { return true; }
  virtual bool enzymeAvailable(COutfile&) { return true; }
  virtual bool taxonomyAvailable(COutfile&) { return true; }
  // Per-query summary lines of the chunk.
  virtual void writeSummaryLines(COutfile&, const OutfileChunk&, OutfileTarget, CountedFile&) {}
  // At the last chunk of the standard pass: the summary's remaining lines
  // and its mixture section (target or decoy).
  virtual void writeSummaryAndMixture(COutfile&, const OutfileChunk&, OutfileTarget, CountedFile&) {
  }
  // The chunk's query sections, each begun with COutfile::beginQuerySection.
  virtual void writeQuerySections(COutfile&, const OutfileChunk&, CountedFile&) {}
  // The query sections of the chunk about to be searched, begun beside its
  // search; that chunk's writeQuerySections then writes none. False where
  // they are left to writeQuerySections.
  virtual bool startQuerySections(COutfile&, const CQueryArray&, CountedFile&) { return false; }
  // The chunk's peptide matches.
  virtual void writePeptides(COutfile&, const OutfileChunk&, OutfileTarget, CountedFile&) {}
  // The proteins section's content made ahead of writeProteins, apart from
  // the results file, so that other work can go on meanwhile: on any one
  // thread, once the protein collection is complete and while nothing else
  // reads the titles' sources. writeProteins then writes what it made.
  virtual void makeProteinsAhead(COutfile&) {}
  // The proteins section's content.
  virtual void writeProteins(COutfile&, CountedFile&) {}
};

// The search's instrument as the parameters section reads it.
struct OutfileInstrument {
  // Rule flags 1 to 25 (index 0 unused).
  std::array<bool, 26> rules{};
  // Internal fragment mass limits in 1/65536 Da.
  std::int32_t minInternalMass = 0;
  std::int32_t maxInternalMass = 0;
};

// The rest of what the fixed sections read.
struct OutfileNeighbours {
  OutfileInstrument instrument;
  OutfileSectionWriters* sections = nullptr;
  const OutfileMassComponent* masses = nullptr;
  const OutfileQueries* queries = nullptr;
  // The monoisotopic and average delta of the Unimod modification of that
  // title, when Unimod knows it and it has a delta.
  std::function<std::optional<std::array<double, 2>>(const std::string& title)> unimodDelta;
  // Opens the sequence iterators that give protein descriptions at the last
  // chunk (descriptions: with the raw database text; node: for a
  // split-by-query node); true when a database has a taxonomy file.
  std::function<bool(bool descriptions, bool node)> openDescriptionIterators;
  // Frees them after the chunk.
  std::function<void()> closeDescriptionIterators;
  // Work done beside the results file's sync at the end of the search's
  // last chunk, once the file holds everything: the freeing of what the
  // search no longer reads, on the main thread while the device writes.
  std::function<void()> besideTheSync;
  // Work done on another thread while the query sections are copied into
  // the results file at its end, reading nothing the file's end writes.
  std::function<void()> besideTheQueriesCopy;
  // Tells the progress reporter the results file name and whether the
  // search completed, once the file is closed for good.
  std::function<void(const std::string& fileName, bool completed)> reportResultsFile;
  // Passes a modification name through the alias table (default: the
  // process's table replaces an old name by its current one).
  std::function<std::string(const std::string& name)> aliasName;
};

}  // namespace korvex
