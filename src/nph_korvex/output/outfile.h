// COutfile: the writer of a search's results file, one MIME multipart text
// file with a fixed boundary, one named section per kind of data and one per
// query (format: docs/formats/results-file.md).
//
// Sections whose content grows over the chunks and passes go to temporary
// files beside the results file ("<results>.<suffix>"); the parameters,
// masses, configuration, spectral_library and header sections go straight
// into the results file at the last chunk of the standard pass. finish
// copies the temporary files in as sections, writes the proteins, query and
// index sections and the closing boundary, and close creates the empty
// "<results>.flg" marker that tells readers the file is complete.
//
// The marker is only created when finish wrote the closing line and every
// write, copy and close succeeded; an interrupted, aborted or failed file
// is left without it, and open removes a stale one.
//
// Every writer counts the lines it writes into the file it writes, so that
// the index gives each section's 1-based boundary line.
//
// One process-wide object (getOutfile), used from one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nph_korvex/params/form_data.h"
#include "nph_korvex/output/counted_file.h"
#include "nph_korvex/output/outfile_neighbours.h"
#include "nph_korvex/output/protein_collection.h"

namespace tessolin {
class CJobManager;
}

namespace korvex {

class CGlobalContext;
class CQueryArray;
class CSearchParameters;
class ClusterResultsMerge;
class PercolatorInputWriter;
class QuerySectionsBehind;
struct NodeResultsFile;
struct EngineOptions;

// Section ids; the order of the index entries.
enum OutfileSection : int {
  kSectionParameters = 0,
  kSectionMasses,
  kSectionQuantitation,
  kSectionCrosslinking,
  kSectionUnimod,
  kSectionUnimodXl,
  kSectionEnzyme,
  kSectionTaxonomy,
  kSectionSpectralLibrary,
  kSectionHeader,
  kSectionSummary,
  kSectionMixture,
  kSectionDecoySummary,
  kSectionDecoyMixture,
  kSectionEtSummary,
  kSectionEtDecoySummary,
  kSectionLibrarySummary,
  kSectionCrosslinkSummary,
  kSectionPeptides,
  kSectionDecoyPeptides,
  kSectionEtPeptides,
  kSectionEtDecoyPeptides,
  kSectionLibraryPeptides,
  kSectionCrosslinkPeptides,
  kSectionProteins,
  kSectionQuery,
  kSectionIndex,
  kSectionCount
};

// Temporary section files.
enum OutfileTempFile : int {
  kTempSummary = 0,
  kTempDecoySummary,
  kTempEtSummary,
  kTempEtDecoySummary,
  kTempLibrarySummary,
  kTempCrosslinkSummary,
  kTempPeptides,
  kTempDecoyPeptides,
  kTempEtPeptides,
  kTempEtDecoyPeptides,
  kTempLibraryPeptides,
  kTempCrosslinkPeptides,
  kTempQueries,
  kTempPercolator,
  kTempFileCount
};

// The search kinds and choices that decide which sections exist.
struct OutfileSearchKinds {
  bool decoy = false;
  bool errorTolerant = false;
  bool library = false;
  bool crosslink = false;
  bool percolator = false;
  bool pmf = false;              // peptide mass fingerprint scoring
  bool pmfIteration = false;     // intensity iteration on
  bool newFormat = true;         // false for ResultsFileFormatVersion "2.1"
  bool quantitation = false;     // a quantitation method
  bool crosslinkMethod = false;  // a crosslinking method
  bool enzymeNone = false;       // the enzyme is "NONE"
  bool taxonomyChosen = false;
  bool etOutputProteins = false;  // EtOutputProteins

  // From the checked search and the options; percolator stays as given.
  static OutfileSearchKinds from(const CSearchParameters& parameters, const EngineOptions& options,
                                 bool percolator = false);
};

// What the fixed sections read, none owned.
struct OutfileSearch {
  const CSearchParameters* parameters = nullptr;
  const EngineOptions* options = nullptr;
  const CFormData* form = nullptr;
  // Additional received form fields (name, value), in arrival order.
  const std::vector<FormEntry>* extraFields = nullptr;
  OutfileSearchKinds kinds;
};

class COutfile {
 public:
  static constexpr const char* kBoundary = "gc0p4Jq0M2Yt08jU534c0p";
  // The section files' copy buffer. A copy backs the pages its first read
  // fills at once (see copyFrom): a small buffer keeps that from holding
  // memory the copy's reads would reach only later, or never.
  static constexpr std::size_t kCopyBlockSize = std::size_t{256} << 10;
  static constexpr int kMaxWarnings = 100;

  struct query_line_pair {
    int queryNumber = 0;
    std::int32_t line = 0;  // line of its boundary line in the queries file
  };

  explicit COutfile(CGlobalContext* context = nullptr);
  ~COutfile();
  COutfile(const COutfile&) = delete;
  COutfile& operator=(const COutfile&) = delete;

  void setSearch(const OutfileSearch& search) { m_search = search; }
  // setSearch with the process's search parameters, options and form, once
  // the search is checked.
  void useProcessSearch(bool percolator);
  const OutfileSearch& search() const { return m_search; }
  void setNeighbours(const OutfileNeighbours& neighbours) { m_neighbours = neighbours; }

  // Opens the results file "w" (message 13 on failure) and removes a stale
  // marker. Clears the no-output flag.
  bool open(const std::string& path);
  // Before the first pass. skip: a master that splits by query and only
  // merges its nodes' files.
  void createFiles(const SpectralLibrarySource* library, bool skip);
  // Before the search's last chunk is searched, where no later search
  // follows to write its query sections behind: they are begun beside its
  // own search, where the section writers can, and its output writes none.
  void startQuerySections(const CQueryArray& queries);
  // After every chunk of every pass.
  void outputIntermediateFile(const OutfileChunk& chunk);
  // Closes everything; creates the marker only for a finished file. A
  // second call finds nothing open and does nothing. False on failure (39).
  bool close();
  // close, with besideTheSync running on another thread while the caller
  // brings the results file to the storage device (in turn without one).
  bool closeBeside(const std::function<void()>& besideTheSync);
  // close, then tells the progress reporter the file name and whether the
  // search completed; once only (destruction calls it too).
  void finalise();
  // ---- a master of a search split by query ----
  // Joins the nodes' results files (in node order) into the open, empty
  // results file: every query gets back its number in the whole search,
  // whose queries were dealt to the nodes cycling through nodeQuerySlots.
  // queryCount receives the search's query count (0 when no header was
  // merged). True when every node file opened and the merge was sound;
  // only then is the file marked complete.
  bool mergeClusterResults(const std::vector<std::string>& nodeResultFiles,
                           const std::vector<int>& nodeQuerySlots,
                           tessolin::CJobManager& jobManager, int& queryCount);
  // Joins the nodes' Percolator input files ("<node file>.pip") into the
  // search's Percolator input file, after mergeClusterResults. True when it
  // was written with a header line.
  bool mergeNodePercolatorFiles(const std::vector<std::string>& nodeResultFiles);
  // The node query lookup: per node, the search's numbers of the node's
  // queries in the node's order. Built once per merge, when the counts add
  // up to more than 0; a slot naming no node file and a node whose list
  // does not come out at its count are reported (566).
  void setupNodeLookup(const std::vector<int>& nodeQuerySlots,
                       const std::vector<int>& nodeQueryCounts);
  // The search's number of node's query (from 1); 0, with 566, outside
  // the lookup.
  int lookupNodeQuery(int node, int query);
  // The section a header line names, marked present at the current line
  // (the boundary line just written); 9999, with 563, for a name that is
  // none of the sections'. Every "query..." name is the query sections.
  int noteSectionHeader(const std::string& line);
  // The lowest section of the nodes' current lines; nodes at another one
  // (or at the end of their file) do not take part in it.
  int nextSectionId(std::vector<NodeResultsFile>& nodes);
  // The fingerprint protein hits the summary reports for target (0) and
  // decoy (1) results of the current chunk.
  int pmfHitsToReport(int decoy) const { return m_pmfHitsToReport.at(decoy ? 1 : 0); }

  // ---- for the section writers ----
  // The three opening lines of section name (counted into file).
  static void writeSectionOpening(CountedFile& file, const std::string& name);
  // Gives the next query number and records its line in the queries file,
  // then writes the query section's opening lines there.
  int beginQuerySection(CountedFile& queries);
  // The same without the opening lines, for query output that formats whole
  // sections elsewhere: gives the next query number and records line as the
  // section's line in the queries file; returns the pair's index, whose line
  // setQuerySectionLine may correct once the sections are written.
  std::size_t recordQuerySection(std::int32_t line) {
    m_queryLines.push_back({++m_lastQueryNumber, line});
    return m_queryLines.size() - 1;
  }
  void setQuerySectionLine(std::size_t index, std::int32_t line) {
    m_queryLines.at(index).line = line;
  }
  void setSectionLine(int id, std::int32_t line) { m_sectionLine.at(id) = line; }
  void markSectionPresent(int id) { m_sectionPresent.at(id) = true; }
  std::int32_t sectionLine(int id) const { return m_sectionLine.at(id); }
  bool sectionPresent(int id) const { return m_sectionPresent.at(id); }
  void addEtProteinAccession(const std::string& accession) { m_etAccessions.insert(accession); }
  std::set<std::string>& etProteinAccessions() { return m_etAccessions; }
  // The proteins of the "proteins" section, kept over all chunks and passes.
  ProteinCollection& proteins() { return m_proteins; }
  const ProteinCollection& proteins() const { return m_proteins; }
  bool taxonomyFound() const { return m_taxonomyFound; }
  void setTaxonomyFound(bool found) { m_taxonomyFound = found; }
  bool descriptions() const { return m_descriptions; }
  // The Percolator input writer and its temporary file while Percolator is
  // on; null otherwise.
  PercolatorInputWriter* percolatorInput() { return m_percolator.get(); }
  CountedFile* percolatorFile();
  // False on a split-by-query node, whose proteins carry entry indexes in
  // place of descriptions (normally set by each chunk).
  void setDescriptions(bool descriptions) { m_descriptions = descriptions; }

  // ---- state ----
  static const char* sectionName(int id);
  static const char* tempFileSuffix(int file);
  const std::string& fileName() const { return m_fileName; }
  std::string tempFileName(int file) const { return m_tempName.at(file); }
  bool tempFileNeeded(int file) const { return m_tempNeeded.at(file); }
  std::int32_t mainLines() const { return m_results.lines(); }
  const std::vector<query_line_pair>& queryLines() const { return m_queryLines; }
  std::int32_t queryBaseLine() const { return m_queryBaseLine; }
  bool noOutput() const { return m_noOutput; }
  bool finished() const { return m_finished; }
  // Whether a write into the results file, or into a temporary file it is
  // made of, failed since open (its close included): the file is not whole,
  // whatever its end looks like, and must not be handed out as results.
  bool writeFailed() const { return m_writeFailed || m_results.failed(); }
  // The errno value of the first such failure; 0 when none is known.
  int writeError() const { return m_writeError != 0 ? m_writeError : m_results.error(); }
  void setSearchCompleted(bool completed) { m_searchCompleted = completed; }
  bool searchCompleted() const { return m_searchCompleted; }

  // ---- the fixed sections (public for their tests) ----
  void writeParameters(CountedFile& file);
  // The parameters section's line of a form field written as it stands
  // ("NAME=value", "NAME=" when blank), without its line end.
  std::string parameterLine(int slot) const;
  void writeMasses(CountedFile& file, const ExtraMassesText& extra);
  void writeSpectralLibrary(CountedFile& file);
  void writeHeader(CountedFile& file, std::time_t searchStart, const OutfileResults* target,
                   const OutfileResults* decoy, const OutfileJob* job);
  // The header's lines of the search's time: its seconds from searchStart
  // to now, the date and the time of day.
  static void writeHeaderTimes(CountedFile& file, std::time_t searchStart, std::time_t now);
  CountedFile& resultsFile() { return m_results; }
  // The writer of a chunk's query sections behind the search; the file
  // waits for it before its next chunk's output and before it finishes.
  QuerySectionsBehind& querySectionsBehind();

 private:
  void writeFixedSections(const ExtraMassesText& extra);
  // The header lines of the spectral library at database position.
  void writeLibraryBlock(CountedFile& file, int position, const OutfileJob& job);
  void writeConfigurationSection(int id,
                                 void (OutfileSectionWriters::*writer)(COutfile&, CountedFile&));
  void finish(const OutfileChunk& chunk);
  // Waits for the query sections written behind the search; a failure of
  // theirs is dropped (the file is then never finished).
  void settleQuerySections();
  // The header, written when the standard pass ends. When later passes
  // follow (error tolerant, crosslink) it is kept aside until the last
  // one ends, so that its time counts every pass.
  void writeHeaderOfPass(const OutfileChunk& chunk);
  // The header kept aside, with its time lines made anew.
  void writeDeferredHeader();
  void createPercolatorInput();
  // The temporary Percolator file into its final place (or, on a node, kept).
  void finishPercolatorFile(const OutfileChunk& chunk);
  void writeWarnings();
  // A section's working file closed and opened again for its copy; null
  // after a failure, which marks the results file failed.
  struct CloseStream {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
  };
  using CopySource = std::unique_ptr<std::FILE, CloseStream>;
  CopySource openForCopy(int file);
  // What is left of source onto the results file's end through buffer
  // (kCopyBlockSize bytes); false when the results file failed.
  bool copyFrom(CopySource source, char* buffer);
  // Whether section working file file is copied in at the end.
  bool copiedAsSection(int file) const;
  // The section working files onto the results file's end, each after its
  // opening lines, as opened for it (null: not copied), then removed.
  void copySectionFiles(std::array<CopySource, kTempFileCount>& sources, char* buffer);
  void writeIndex();
  void writeIndexEntries();
  // A merge went wrong in a way that leaves the merged file unsound.
  void noteMergeFault() { m_mergeFault = true; }
  void removeMarker() const;
  // The empty marker beside a whole results file; false (errno set) when it
  // cannot be made.
  bool createMarker();
  // Closes the results file durably, work running meanwhile on another
  // thread.
  bool closeResultsBeside(const std::function<void()>& work);
  std::string markerName() const { return m_fileName + ".flg"; }
  OutfileSectionWriters& sections();

  CGlobalContext* m_context;
  OutfileSearch m_search;
  OutfileNeighbours m_neighbours;
  std::array<std::int32_t, kSectionCount> m_sectionLine{};
  std::array<bool, kSectionCount> m_sectionPresent{};
  bool m_searchCompleted = false;
  bool m_finalised = false;
  std::set<std::string> m_etAccessions;
  ProteinCollection m_proteins;
  std::array<std::string, kTempFileCount> m_tempName{};
  std::array<bool, kTempFileCount> m_tempNeeded{};
  std::array<CountedFile, kTempFileCount> m_temp;
  std::vector<query_line_pair> m_queryLines;
  int m_lastQueryNumber = 0;
  std::unique_ptr<QuerySectionsBehind> m_querySectionsBehind;
  std::int32_t m_queryBaseLine = 0;
  CountedFile m_results;
  // The header kept aside while later passes run, and the search's start.
  CountedFile m_deferredHeader;
  std::time_t m_searchStart = 0;
  std::string m_fileName;
  bool m_noOutput = true;
  bool m_etPass = false;
  bool m_crosslinkPass = false;
  bool m_taxonomyFound = false;
  bool m_descriptions = true;
  // finish wrote the closing line: only then may close mark the file.
  bool m_finished = false;
  // A close found lost writes (see writeFailed).
  bool m_writeFailed = false;
  int m_writeError = 0;
  const SpectralLibrarySource* m_library = nullptr;
  std::vector<int> m_referenceNumbers;
  std::vector<FormEntry> m_processExtraFields;
  std::array<int, 2> m_pmfHitsToReport{};
  std::unique_ptr<PercolatorInputWriter> m_percolator;
  std::vector<std::vector<int>> m_nodeLookup;
  bool m_mergeFault = false;

  friend class ClusterResultsMerge;
};

// The process's writer, built with context on first use.
COutfile& getOutfile(CGlobalContext* context = nullptr);

}  // namespace korvex
