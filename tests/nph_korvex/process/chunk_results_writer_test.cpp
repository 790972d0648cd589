// A decoy search's chunks written through ChunkResultsWriter from master
// lists built as the search builds them (per-thread lists merged into the
// chunk's master list) and from the chunk's query array, read back by the
// results-file reader.
#include "nph_korvex/process/chunk_results_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/form_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/search_section_writers.h"
#include "nph_korvex/results/master_doubles.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/output/outfile_test_support.h"
#include "support/temp_dir.h"

namespace korvex::test {
namespace {

using Reader = tessolin::kx_korvexresfile;

// A peptide found for a query of the chunk.
struct Find {
  // Zero-based position within the chunk. The results file numbers queries from 1 across the
  // chunks, so a find with query 0 in a first chunk is read back under q1_p1.
  int query;
  std::string peptide;
  double score;
  std::string accession;
  // The number of the entry holding the peptide. It shows up in the proteins section when no
  // descriptions are read: entry 9 gives "0.00,9" in the split-by-query test.
  int entry;
};

// One chunk as the search leaves it: the query array and the merged target
// and decoy master lists (whose records the thread lists own).
class SearchedChunk {
 public:
  // Builds the chunk in the order its parts depend on each other: the context's sizes, then one
  // query per title, then the two merges, whose lists are constructed on that context. A find's
  // query must be below the number of titles, since context and query state are sized by it.
  SearchedChunk(const std::vector<std::string>& titles, const std::vector<Find>& target,
                const std::vector<Find>& decoy)
      : m_state(static_cast<int>(titles.size())), m_queries(nullptr) {
    m_context.queries = m_context.slots = static_cast<int>(titles.size());
    for (std::size_t p = 0; p < titles.size(); ++p) addQuery(static_cast<int>(p), titles[p]);
    m_target = merge(target);
    m_decoy = merge(decoy);
  }

  // The chunk keeps ownership of both masters and of the query array, so these pointers are good
  // only while the SearchedChunk lives. The tests hold the chunks in a vector until the search is
  // over.
  CMasterResults* target() { return m_target.get(); }
  CMasterResults* decoy() { return m_decoy.get(); }
  const CQueryArray* queries() const { return &m_queries; }

 private:
  // Adds one source and one query tied together by the shared sourceIndex p. The title goes to the
  // source rather than the query, so a query section can show it only by finding the source
  // through that index.
  void addQuery(int p, const std::string& title) {
    auto source = std::make_shared<QUERY_SOURCE>(nullptr, false);
    source->sourceIndex = p;
    source->parameters.add(kTermTitle, title, 0);
    auto query = std::make_shared<QUERY>(nullptr, false);
    query->sourceIndex = p;
    query->charge = 2;
    // The m/z moves up by 1 per position so that the queries can be told apart: position 0 gives
    // 500.25 and position 2 gives 502.25, which qexp3 must show. The mass follows from it for
    // charge 2, for example 2 * (500.25 - 1.007276) = 998.485448.
    query->precursorMz = 500.25 + p;
    query->mr = 2 * (query->precursorMz - 1.007276);
    query->flags = kQueryHasMass | kQueryHasPeaks;
    // Three peaks per query, hence num_vals "3". Their m/z values move with p, while the intensity
    // uses the unshifted value and is therefore the same in every query, such as 1175.119 for the
    // first peak.
    for (double mz : {175.119, 304.161, 401.214}) {
      PeakRecord peak;
      peak.mz = mz + p;
      peak.intensity = 1000.0 + mz;
      query->peaks.push_back(peak);
    }
    // The count is a field of its own beside the vector, so it has to be set after the last peak
    // was added.
    query->peakCount = static_cast<int>(query->peaks.size());
    m_queries.sources.push_back(source);
    m_queries.queries.push_back(query);
  }

  // Turns finds into a master list by the search's own route: one thread list collects them all,
  // then a new master merges that list. Target and decoy each go through here once, giving two
  // masters that share the context and the query state. No finds is a valid input and yields a
  // master without matches.
  std::unique_ptr<CMasterResults> merge(const std::vector<Find>& finds) {
    auto list = std::make_unique<CSeqIterateResults>(m_context, true);
    list->init(false, false, false, false, false);
    for (const Find& f : finds) {
      // The peptide gets one residue on either side, so it lies at positions 1 to its length,
      // counted from 0 with both ends included. PEPTIDEK becomes KPEPTIDEKR, with start 1 and end
      // 8.
      m_entry.sequence = "K" + f.peptide + "R";
      m_entry.accessionText = f.accession;
      m_entry.number = f.entry;
      PeptideMatchOffer o;
      // The offer only points at the entry, work area, ions and modded peptide. These are members
      // used again for the next find, and m_entry is overwritten then, so an offer describes its
      // find only within this iteration.
      o.entry = &m_entry;
      o.work = &m_work;
      o.position.start = 1;
      o.position.end = static_cast<std::int32_t>(f.peptide.size());
      o.ions = &m_ions;
      o.modded = &m_modded;
      o.query = f.query;
      o.score = f.score;
      // The same value, 65536000, for every find. Matches of one query therefore differ in score
      // and sequence but not in mass.
      o.peptideMass = static_cast<std::int32_t>(1000 * 65536);
      list->reset();
      list->addPeptideMatch(o);
      // Offering a match is not enough by itself: its score and the query's count are recorded by
      // separate calls, and all three must name the same query.
      list->recordScore(f.query, f.score);
      list->incrementCount(f.query);
    }
    MasterSettings settings;
    settings.accessionWidth = 32;
    settings.decoySearch = true;
    auto master = std::make_unique<CMasterResults>(m_context, m_state, settings);
    // The new master is cleared and initialised before it takes in the thread list. The thresholds
    // and database counts are applied after the merge, when the matches are in place.
    master->clearChunkState();
    master->init(false, false, false, false, false);
    master->mergeThreadMatches({{ContextLists{list.get(), false}}}, -1);
    master->computeQueryThresholds(true, nullptr);
    // Both masters are given these same counts. The header is expected to show 120 sequences, so
    // the target and decoy figures are not added up to 240.
    master->addDatabaseCounts(0, 120, 48000, 120);
    // Moving the unique_ptr leaves the list itself at its address, so what the master refers to in
    // it stays valid. Dropping the list here instead would take away the records the master still
    // needs.
    m_lists.push_back(std::move(list));
    return master;
  }

  FakeContext m_context;
  FakeQueryState m_state;
  FakeEntry m_entry;
  FakeWorkArea m_work;
  FakeIons m_ions;
  FakeModdedPeptide m_modded;
  // Declared before the two masters because members are destroyed in reverse order: the masters go
  // first, then the lists that own their records, then the doubles the lists were built on.
  std::vector<std::unique_ptr<CSeqIterateResults>> m_lists;
  std::unique_ptr<CMasterResults> m_target;
  std::unique_ptr<CMasterResults> m_decoy;
  CQueryArray m_queries;
};

// Which chunks' query sections are begun before their output, as beside
// their search.
enum class SectionsBeside { kNone, kLastChunk, kEveryChunk };

// Holds the search's settings and the output file, and gives the tests search() to write chunks
// and helpers to check the raw text. What was written is checked through the reader and, for
// section openings and index entries, line by line.
class ChunkResultsWriterTest : public ::testing::Test {
 protected:
  ChunkResultsWriterTest() {
    options.setDefaults();
    // The parameters must be complete before OutfileSearchKinds::from() looks at them further
    // down. Setting decoySearch later would leave the outfile with kinds worked out for a search
    // without decoys.
    parameters.decoySearch = true;
    parameters.enzymeName = "Trypsin";
    parameters.databaseNames = {"SwissProt"};
    parameters.databaseTypes = {0};
    OutfileSearch search;
    // These are pointers to members of the fixture, which outlive the local OutfileSearch and
    // every search() call.
    search.parameters = &parameters;
    search.options = &options;
    search.form = &form;
    search.extraFields = &extraFields;
    search.kinds = OutfileSearchKinds::from(parameters, options);
    outfile.setSearch(search);
  }

  std::string path() const { return (dir / "F000001.dat").string(); }

  // Writes chunks as one pass of a search; the last one completes the file.
  void search(std::vector<std::unique_ptr<SearchedChunk>>& chunks, bool splitByQueryNode = false,
              SectionsBeside beside = SectionsBeside::kNone) {
    // The settings are derived as for a real search, and then the query output path is fixed to
    // the sequential one so that every test takes the same path whatever the derived choice was.
    SearchSectionSettings settings = searchSectionSettingsOf(parameters, options);
    settings.queryOutput = QueryOutputPath::kSequential;
    sections = std::make_unique<SearchSectionWriters>(settings);
    // The callbacks below capture this variable by reference and follow it when they are called.
    // It is null until the loop sets it, so none of them may run before the first chunk is
    // current.
    SearchedChunk* current = nullptr;
    ChunkResultsInputs inputs;
    inputs.targetResults = [&] { return current->target(); };
    inputs.decoyResults = [&] { return current->decoy(); };
    inputs.chunkQueries = [&] { return current->queries(); };
    // 77 is the job number that the header must give back as its taskid.
    inputs.job = [&] { return outfileJobFrom(parameters, nullptr, 77); };
    inputs.splitByQueryNode = splitByQueryNode;
    OutfileNeighbours neighbours;
    neighbours.aliasName = [](const std::string& name) { return name; };
    neighbours.openDescriptionIterators = [this](bool withDescriptions, bool node) {
      // Notes how the iterators were asked for and opens nothing. The recorded pairs let a test
      // check both the flags and the number of openings.
      descriptionModes.emplace_back(withDescriptions, node);
      return false;
    };
    ChunkResultsWriter writer(outfile, *sections, inputs, neighbours);
    ASSERT_TRUE(outfile.open(path()));
    outfile.createFiles(nullptr, false);
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      // Must come before startQuerySections() and writeChunk(), since both may ask the callbacks
      // for the current chunk's data.
      current = chunks[c].get();
      const bool last = c + 1 == chunks.size();
      // With two chunks, kLastChunk starts the sections early only for the second, so the first
      // still writes them along with its output. kEveryChunk starts them early for both, and kNone
      // for neither.
      if (beside == SectionsBeside::kEveryChunk || (last && beside == SectionsBeside::kLastChunk)) {
        writer.startQuerySections();
      }
      writer.writeChunk(false, false, true, last, {});
    }
  }

  // How many times a section opens in the file.
  int openings(const std::string& name) const {
    // Compares whole lines, closing quote included, so a count for "query1" does not take in
    // "query10". A section that is absent counts 0.
    const std::vector<std::string> lines = readLines(path());
    const std::string opening = "Content-Type: application/x-Korvex; name=\"" + name + "\"";
    return static_cast<int>(std::count(lines.begin(), lines.end(), opening));
  }

  // Every index entry names the boundary line of its section.
  void expectIndexTrue(Reader& reader, const std::vector<std::string>& names) const {
    const std::vector<std::string> lines = readLines(path());
    for (const std::string& name : names) {
      // The index holds line numbers counted from 1, while the vector counts from 0. An entry of 2
      // therefore names lines[1] as the boundary and lines[2] as the Content-Type line. The two
      // range checks come first because both elements are read afterwards.
      const int line = reader.getSectionInt(Reader::kSecIndex, name.c_str());
      ASSERT_GE(line, 2) << name;
      ASSERT_LT(static_cast<std::size_t>(line), lines.size()) << name;
      EXPECT_EQ(lines[line - 1], "--gc0p4Jq0M2Yt08jU534c0p") << name;
      EXPECT_EQ(lines[line], "Content-Type: application/x-Korvex; name=\"" + name + "\"") << name;
    }
  }

  TempDir dir;
  CSearchParameters parameters;
  EngineOptions options;
  CFormData form;
  std::vector<FormEntry> extraFields;
  COutfile outfile;
  // The writer made in search() works on this object by reference. Each search() call replaces it
  // before building its writer.
  std::unique_ptr<SearchSectionWriters> sections;
  // How the description iterators were opened: (with descriptions, node).
  std::vector<std::pair<bool, bool>> descriptionModes;
};

// The three queries cover three cases at once: query 1 has two target matches and a decoy match,
// query 2 has none at all, and query 3 has a target match only.
TEST_F(ChunkResultsWriterTest, OneChunkGivesACompleteFileTheReaderOpens) {
  std::vector<std::unique_ptr<SearchedChunk>> chunks;
  chunks.push_back(
      std::make_unique<SearchedChunk>(std::vector<std::string>{"scan 1", "scan 2", "scan 3"},
                                      std::vector<Find>{{0, "PEPTIDEK", 55.5, "ALBU_BOVIN", 7},
                                                        {0, "PEPTLDEK", 31.0, "ALBU_BOVIN", 7},
                                                        {2, "LVNELTEFAK", 72.25, "P02769", 9}},
                                      std::vector<Find>{{0, "KEDITPEP", 21.0, "###REV###X1", 3}}));
  search(chunks);
  // The flag file beside the results is there once the chunk marked as last has been written.
  ASSERT_TRUE(std::filesystem::exists(path() + ".flg"));

  Reader reader(path().c_str(), 0, "");
  ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
  EXPECT_EQ(reader.getNumQueries(), 3);

  // The summary describes each query; the peptides name the matches in rank
  // order with score and protein; a query without a match says so.
  EXPECT_EQ(reader.getSectionString(Reader::kSecSummary, "qexp1"), "500.250000,2+");
  // Query 1 had two finds offered and counted, PEPTIDEK and PEPTLDEK.
  EXPECT_EQ(reader.getSectionString(Reader::kSecSummary, "qmatch1"), "2");
  // Rank follows the score: PEPTIDEK with 55.5 comes first and PEPTLDEK with 31.0 second, though
  // both belong to the same protein entry.
  const std::string q1 = reader.getSectionString(Reader::kSecPeptides, "q1_p1");
  EXPECT_NE(q1.find(",PEPTIDEK,"), std::string::npos) << q1;
  EXPECT_NE(q1.find(",55.5"), std::string::npos) << q1;
  EXPECT_NE(q1.find("\"ALBU_BOVIN\""), std::string::npos) << q1;
  EXPECT_NE(reader.getSectionString(Reader::kSecPeptides, "q1_p2").find(",PEPTLDEK,"),
            std::string::npos);
  EXPECT_EQ(reader.getSectionString(Reader::kSecPeptides, "q2_p1"), "-1");
  EXPECT_NE(reader.getSectionString(Reader::kSecPeptides, "q3_p1").find("\"P02769\""),
            std::string::npos);
  // Only the leading mass field is compared here. What follows the comma depends on how
  // descriptions are supplied, which the split-by-query test pins down.
  EXPECT_EQ(reader.getSectionString(Reader::kSecProteins, "\"P02769\"").substr(0, 5), "0.00,");

  // The decoy side has its own summary and peptides.
  EXPECT_EQ(reader.getSectionString(Reader::kSecDecoySummary, "qexp3"), "502.250000,2+");
  EXPECT_NE(reader.getSectionString(Reader::kSecDecoyPeptides, "q1_p1").find(",KEDITPEP,"),
            std::string::npos);

  // The query sections hold the queries; the header counts them.
  EXPECT_EQ(reader.getQueryString(2, "title"), "scan%202");
  EXPECT_EQ(reader.getQueryString(3, "charge"), "2+");
  EXPECT_EQ(reader.getQueryString(1, "num_vals"), "3");
  EXPECT_EQ(reader.getSectionString(Reader::kSecHeader, "queries"), "3");
  EXPECT_EQ(reader.getSectionString(Reader::kSecHeader, "sequences"), "120");
  EXPECT_EQ(reader.getSectionString(Reader::kSecHeader, "taskid"), "77");

  expectIndexTrue(reader, {"parameters", "masses", "header", "summary", "decoy_summary", "peptides",
                           "decoy_peptides", "proteins", "query1", "query2", "query3"});
  EXPECT_EQ(reader.getSectionString(Reader::kSecIndex, "query4"), "");
}

// A split-by-query node reads no descriptions: its proteins carry their
// entry numbers, which its master describes.
TEST_F(ChunkResultsWriterTest, ASplitByQueryNodeWritesEntryNumbersForItsMaster) {
  std::vector<std::unique_ptr<SearchedChunk>> chunks;
  chunks.push_back(std::make_unique<SearchedChunk>(
      std::vector<std::string>{"scan 1"}, std::vector<Find>{{0, "LVNELTEFAK", 72.25, "P02769", 9}},
      std::vector<Find>{}));
  search(chunks, true);
  // Exactly one opening is expected, without descriptions and as a node. A second opening would
  // add a pair and fail the comparison.
  EXPECT_EQ(descriptionModes, (std::vector<std::pair<bool, bool>>{{false, true}}));
  Reader reader(path().c_str(), 0, "");
  ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
  // The 9 is the entry number given in the find. A master can look up the description by it.
  EXPECT_EQ(reader.getSectionString(Reader::kSecProteins, "\"P02769\""), "0.00,9");
}

class ChunkResultsWriterSections : public ChunkResultsWriterTest,
                                   public ::testing::WithParamInterface<SectionsBeside> {};

// Whether the chunks' query sections were begun beside their search (the
// last chunk's, or every chunk's) or written with their output, each query
// has one section, numbered in turn.
TEST_P(ChunkResultsWriterSections, TwoChunksAppendInOrderAndTheLastClosesTheFile) {
  // Two queries in the first chunk and one in the second. Each chunk counts its own queries from
  // 0, so the second chunk's query 0 has to come out as query 3.
  std::vector<std::unique_ptr<SearchedChunk>> chunks;
  chunks.push_back(std::make_unique<SearchedChunk>(std::vector<std::string>{"first a", "first b"},
                                                   std::vector<Find>{{1, "AAAAK", 40.0, "PA", 1}},
                                                   std::vector<Find>{}));
  chunks.push_back(std::make_unique<SearchedChunk>(std::vector<std::string>{"second a"},
                                                   std::vector<Find>{{0, "CCCCK", 45.0, "PC", 2}},
                                                   std::vector<Find>{{0, "KCCCC", 12.0, "DC", 2}}));
  search(chunks, false, GetParam());
  ASSERT_TRUE(std::filesystem::exists(path() + ".flg"));

  Reader reader(path().c_str(), 0, "");
  ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
  EXPECT_EQ(reader.getNumQueries(), 3);
  const std::vector<std::pair<int, std::string>> titles = {
      {1, "first%20a"}, {2, "first%20b"}, {3, "second%20a"}};
  for (const auto& [query, title] : titles) EXPECT_EQ(reader.getQueryString(query, "title"), title);
  EXPECT_EQ(reader.getSectionString(Reader::kSecPeptides, "q1_p1"), "-1");
  EXPECT_NE(reader.getSectionString(Reader::kSecPeptides, "q2_p1").find(",AAAAK,"),
            std::string::npos);
  EXPECT_NE(reader.getSectionString(Reader::kSecPeptides, "q3_p1").find(",CCCCK,"),
            std::string::npos);
  EXPECT_NE(reader.getSectionString(Reader::kSecDecoyPeptides, "q3_p1").find(",KCCCC,"),
            std::string::npos);
  // The m/z is 500.25 and not 502.25, because it was built from position 0 within the second
  // chunk. This shows that the summary takes the chunk's own query and changes only its number.
  EXPECT_EQ(reader.getSectionString(Reader::kSecSummary, "qexp3"), "500.250000,2+");

  // Sections that span the chunks, such as the summary, must open once and take in both chunks.
  // Opening one per chunk would count 2 here.
  for (const char* once :
       {"parameters", "masses", "header", "summary", "index", "query1", "query2", "query3"}) {
    EXPECT_EQ(openings(once), 1) << once;
  }
  EXPECT_EQ(openings("query4"), 0);
  expectIndexTrue(reader, {"header", "summary", "peptides", "query1", "query2", "query3"});
}

INSTANTIATE_TEST_SUITE_P(WithTheChunksOutputOrBesideTheirSearch, ChunkResultsWriterSections,
                         ::testing::Values(SectionsBeside::kNone, SectionsBeside::kLastChunk,
                                           SectionsBeside::kEveryChunk));

// What a query section shows of a query: the series of its ions terms, only
// the comp() terms written in the query, its own tolerance and mobility.
TEST(SearchSectionWritersRecords, QuerySectionKeepsTheQuerysOwnTerms) {
  CQueryArray array(nullptr);
  auto query = std::make_shared<QUERY>(nullptr, false);
  const std::vector<std::pair<std::uint32_t, QueryPeakSeries>> series = {
      {0, QueryPeakSeries::kUnassigned},
      {kSeriesB, QueryPeakSeries::kB},
      {kSeriesY, QueryPeakSeries::kY},
      {kSeriesBoth, QueryPeakSeries::kUnassigned}};
  for (const auto& [bits, expected] : series) {
    PeakRecord peak;
    // The vector's size grows with each peak, so the m/z values run 100, 101, 102, 103 and the
    // peaks keep the order of the table above.
    peak.mz = 100.0 + query->peaks.size();
    peak.seriesBits = static_cast<std::int32_t>(bits);
    query->peaks.push_back(peak);
  }
  query->compTexts = {"COMP(2[C])", "COMP(1[M])"};
  // Runs parallel to compTexts: the entry with origin 1 counts as written in the query and is
  // kept, the one with origin 0 is left out of the record.
  query->compOrigins = {1, 0};
  query->hasPeptideTolerance = 1;
  query->peptideTolerance = 12.5;
  query->peptideToleranceUnit = kUnitPpm;
  query->hasIonMobility = true;
  query->ionMobility = 0.75;
  query->itMods = {"Oxidation (M)"};
  array.queries.push_back(query);

  SearchSectionWriters writers(SearchSectionSettings{});
  // beginChunk() hands over the query array that querySection() reads, so it has to come first.
  // Both master lists may be null, as here, when only query records are wanted.
  writers.beginChunk({nullptr, nullptr, &array}, true);
  const QuerySectionRecord record = writers.querySection(0);
  ASSERT_EQ(record.peaks.size(), series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    EXPECT_EQ(record.peaks[i].series, series[i].second) << i;
  }
  EXPECT_TRUE(record.hasPeaks);
  EXPECT_EQ(record.comp, std::vector<std::string>{"COMP(2[C])"});
  ASSERT_TRUE(record.peptideTolerance.has_value());
  EXPECT_EQ(record.peptideTolerance->second, "ppm");
  EXPECT_EQ(record.ionMobility, 0.75);
  EXPECT_EQ(record.itMods, query->itMods);
  // A query without matches in a list-less chunk still gets its record.
  EXPECT_TRUE(writers.queryMatches(nullptr, 0).matches.empty());
}

// The search sorts a chunk's queries away from its sources' order, and
// several queries may share a source or an instrument: each record still
// shows its own source's terms (the first source of its index, in whatever
// order the sources come) and its own instrument's series, which the
// writers ask of the settings once per instrument and chunk.
TEST(SearchSectionWritersRecords, EachQueryShowsItsOwnSourceAndInstrumentSeries) {
  CQueryArray array(nullptr);
  // The indexes are out of order and 4 occurs twice. A lookup must settle on "scan 4", the first
  // of the pair, and never show "scan 4 again".
  const std::vector<std::pair<int, std::string>> sources = {
      {9, "scan 9"}, {4, "scan 4"}, {7, "scan 7"}, {4, "scan 4 again"}};
  for (const auto& [index, title] : sources) {
    auto source = std::make_shared<QUERY_SOURCE>(nullptr, false);
    source->sourceIndex = index;
    source->parameters.add(kTermTitle, title, 0);
    array.sources.push_back(source);
  }
  struct QueryRow {
    int sourceIndex;
    int instrument;
    std::string title;  // empty: no source of that index
  };
  // Position, source index and instrument differ on purpose. Rows 0 and 2 share source 9 but not
  // the instrument, and row 3 names index 5, which no source has, so its record must have no
  // parameters.
  const std::vector<QueryRow> rows = {
      {9, 1, "scan%209"}, {4, 0, "scan%204"}, {9, 0, "scan%209"}, {5, 1, ""}, {7, 1, "scan%207"}};
  for (const QueryRow& row : rows) {
    auto query = std::make_shared<QUERY>(nullptr, false);
    query->sourceIndex = row.sourceIndex;
    query->instrumentIndex = row.instrument;
    array.queries.push_back(query);
  }
  std::vector<int> asked;
  SearchSectionSettings settings;
  // Each call is noted, and the codes depend on the instrument: 19 ones for instrument 0 and 19
  // twos for instrument 1. Adding 1 keeps instrument 0 distinct from a vector of zeros.
  settings.seriesCodes = [&asked](int instrument) {
    asked.push_back(instrument);
    return std::vector<int>(19, instrument + 1);
  };
  settings.seriesTable = [](int instrument) { return std::vector<int>{instrument + 10}; };
  SearchSectionWriters writers(settings);

  // The same array is begun twice, as the first chunk of a pass and as a later one. Clearing the
  // record of calls in between shows that the series are asked for again in the second chunk.
  for (const bool firstOfPass : {true, false}) {
    asked.clear();
    writers.beginChunk({nullptr, nullptr, &array}, firstOfPass);
    for (std::size_t p = 0; p < rows.size(); ++p) {
      const int position = static_cast<int>(p);
      const QuerySectionRecord record = writers.querySection(position);
      const std::vector<std::string> expected =
          rows[p].title.empty() ? std::vector<std::string>{}
                                : std::vector<std::string>{"title=" + rows[p].title};
      EXPECT_EQ(record.parameters, expected) << p;
      const OutfileQueryMatches matches = writers.queryMatches(nullptr, position);
      EXPECT_EQ(matches.seriesCodes, std::vector<int>(19, rows[p].instrument + 1)) << p;
      EXPECT_EQ(matches.seriesTable, std::vector<int>{rows[p].instrument + 10}) << p;
    }
    // The summary covers every query even without a master list, and it uses the series already
    // fetched: the calls are checked only after it. Row 1 has instrument 0, hence the ones.
    const SummaryResults summary = writers.summaryResults(nullptr);
    ASSERT_EQ(summary.queries.size(), rows.size());
    EXPECT_EQ(summary.queries[1].seriesCodes, std::vector<int>(19, 1));
    // The instruments occur as 1, 0, 0, 1, 1, so asking at first need gives 1 and then 0, and the
    // three later rows add no call.
    EXPECT_EQ(asked, (std::vector<int>{1, 0})) << "chunk after the first: " << !firstOfPass;
  }
}

}  // namespace
}  // namespace korvex::test
