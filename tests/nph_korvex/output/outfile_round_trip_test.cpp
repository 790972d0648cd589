// A complete results file written by the writer (decoy search, two
// databases, 5 queries in 2 chunks, modifications) read back by the
// results-file reader in memory and in cache mode.
#include <gtest/gtest.h>

#include <map>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/peptide_writer.h"
#include "nph_korvex/output/proteins_section.h"
#include "outfile_test_support.h"

namespace korvex::test {
namespace {

using Reader = tessolin::kx_korvexresfile;

// Maps the section names in the file to the reader's constants, so that one loop can compare a
// section's raw lines with what the reader returns for it.
const std::map<std::string, int> kReaderSections = {
    {"parameters", Reader::kSecParameters},
    {"header", Reader::kSecHeader},
    {"masses", Reader::kSecMasses},
    {"summary", Reader::kSecSummary},
    {"decoy_summary", Reader::kSecDecoySummary},
    {"peptides", Reader::kSecPeptides},
    {"decoy_peptides", Reader::kSecDecoyPeptides},
    {"proteins", Reader::kSecProteins},
    {"index", Reader::kSecIndex},
};

// The text after \x01 must not reach the file: the tests expect the description to end at "protein
// 0/4". The default Taxonomy stands for an entry without any.
class Descriptions : public ProteinDescriptionSource {
 public:
  bool selectDatabase(int) override { return true; }
  std::optional<std::string> description(int database, int entry, int) override {
    return "protein " + std::to_string(database) + "/" + std::to_string(entry) + "\x01more";
  }
  Taxonomy taxonomy(int, int) override { return {}; }
};

// Writes the query, summary, peptide and proteins sections of queries
// numbered over the chunks: 3 in the first chunk, 2 in the second.
class RoundTripWriters : public OutfileSectionWriters {
 public:
  static constexpr int kChunkSizes[2] = {3, 2};

  void writeSummaryLines(COutfile&, const OutfileChunk&, OutfileTarget which,
                         CountedFile& file) override {
    // Target and decoy lines of a chunk cover the same queries, so each side keeps its own count;
    // one shared count would number the decoy lines after the target's.
    int& next = which == OutfileTarget::kTarget ? m_summaryTarget : m_summaryDecoy;
    for (int i = 0; i < chunkSize(next); ++i)
      file.print(1, "qmass%d=%d.5\n", next + i + 1, 500 + i);
    next += chunkSize(next);
  }
  void writeQuerySections(COutfile& outfile, const OutfileChunk&, CountedFile& file) override {
    // Here the progress comes from the query lines the outfile has recorded: 0 gives a chunk of 3,
    // and 3 gives one of 2.
    const int count = chunkSize(outfile.queryLines().size());
    for (int i = 0; i < count; ++i) {
      const int number = outfile.beginQuerySection(file);
      file.print(1, "title=spectrum%%20%d\n", number);
      file.print(1, "charge=2+\n");
      // The first argument is the number of lines the text ends. This half of the Ions1 line ends
      // none, so it passes 0, and the second half passes 1; otherwise the line numbers in the
      // index would drift.
      file.print(0, "Ions1=100.1:%d", number);
      file.print(1, ",200.2:%d\n", number * 2);
    }
  }
  void writePeptides(COutfile& outfile, const OutfileChunk&, OutfileTarget which,
                     CountedFile& file) override {
    const bool decoy = which == OutfileTarget::kDecoy;
    int& next = decoy ? m_peptideDecoy : m_peptideTarget;
    PeptideWriterSettings settings;
    // Target and decoy peptides go through separate temporary files, so a writer made anew for
    // each chunk has to name the right one.
    settings.tempFile = decoy ? kTempDecoyPeptides : kTempPeptides;
    settings.isDecoy = decoy;
    settings.databaseTypes = {0, 0};
    PeptideSectionWriter writer(outfile, settings);
    const int count = chunkSize(next);
    for (int i = 0; i < count; ++i) {
      const int number = next + i + 1;
      OutfileQueryMatches query = queryMatches(number, decoy);
      writer.writeQueryMatches(file, number, query);
    }
    next += count;
  }
  void writeProteins(COutfile& outfile, CountedFile& file) override {
    Descriptions descriptions;
    writeProteinsSection(outfile, file, descriptions, 2);
  }

 private:
  // Works from the number of queries already written, not from a chunk number: 0 gives 3, and 3
  // gives 2, which makes the 5 queries the fixture announces.
  static int chunkSize(std::size_t written) { return written < 3 ? 3 : 2; }

  // Query 2 has no match; the others two ranks, with modifications, in
  // proteins of both databases.
  static OutfileQueryMatches queryMatches(int number, bool decoy) {
    OutfileQueryMatches query;
    query.experimentalMr = 1000.0 + number;
    query.seriesCodes = std::vector<int>(19, 1);
    if (number == 2) return query;
    for (int rank = 1; rank <= 2; ++rank) {
      OutfilePeptideMatch m;
      m.sequence = decoy ? "KEDITPEP" : "PEPTIDEK";
      m.score = 60.0 - 10 * rank - number;
      // Masses are in units of 1/65536. For query 5 at rank 2 this is 1005 - 2048/65536 =
      // 1004.96875, which lies 0.03125 below the experimental 1005, the two numbers expected in
      // q5_p2.
      m.calcMass = static_cast<std::uint32_t>((1000 + number) * 65536 - 1024 * rank);
      // Eight residues and one place for each terminus make ten. Rank 1 gets code 1 at place 2,
      // rank 2 gets code 12 at place 3, which is written as 000C000000.
      m.positions.assign(10, '\0');
      m.positions[rank + 1] = static_cast<char>(rank == 1 ? 1 : 12);
      m.seriesMaskA = 2;
      OutfileOccurrence o;
      o.accession = "PROT_" + std::to_string(number);
      // Odd queries have their own protein in database 1 and the shared one in database 0, so for
      // them the list is not in database order and the writer has to sort it.
      o.database = number % 2;
      o.entry = number;
      o.start = 4;
      o.end = 12;
      o.count = 1;
      o.mass = 10000.0 + number;
      OutfileOccurrence shared = o;
      shared.accession = "SHARED";
      shared.database = 1 - o.database;
      shared.entry = 99;
      m.proteins = {o, shared};
      query.matches.push_back(m);
    }
    return query;
  }

  // Queries written so far, one count for each method and side, carried from one chunk to the
  // next.
  int m_summaryTarget = 0;
  int m_summaryDecoy = 0;
  int m_peptideTarget = 0;
  int m_peptideDecoy = 0;
};

// key=value lines of a section, first value of each key.
std::map<std::string, std::string> keyValues(const std::vector<std::string>& lines, bool quoted) {
  std::map<std::string, std::string> values;
  for (const std::string& line : lines) {
    // A protein key is a quoted accession that may itself hold an equals sign, so the split is
    // made at the quote followed by '='. The increment then keeps the closing quote in the key, as
    // in "PROT_4" with its quotes.
    std::size_t eq = quoted ? line.find("\"=") : line.find('=');
    if (eq == std::string::npos) continue;
    if (quoted) ++eq;
    values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

// Runs a whole search in the constructor, so each test starts from a finished results file in a
// harness of its own. The writers must be in place before runSearch, which hands the neighbours to
// the outfile as its first step.
class OutfileRoundTripTest : public ::testing::Test {
 protected:
  OutfileRoundTripTest() {
    h.kinds.decoy = true;
    h.parameters.decoySearch = true;
    h.queries.count = 5;
    // The two databases here match the two entries in each of the statistics vectors below;
    // database types and sequence counts are read by position.
    h.job.databases = {{"SwissProt", "sp.fasta", "sp_1", 0, 0},
                       {"Contams", "c.fasta", "c_1", 0, 0}};
    h.target.sequences = {100, 20};
    h.target.sequencesAfterTaxonomy = {100, 20};
    h.target.residues = {40000, 8000};
    h.decoy = h.target;
    h.neighbours.sections = &writers;
    h.runSearch(2);
  }
  OutfileHarness h;
  RoundTripWriters writers;
};

TEST_F(OutfileRoundTripTest, ReaderGivesBackEveryLineInMemoryAndCacheMode) {
  const std::vector<std::string> lines = h.lines();
  ASSERT_TRUE(std::filesystem::exists(h.resultsPath().string() + ".flg"));
  const std::string cache = (h.dir / "cache").string();
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    Reader reader(h.resultsPath().c_str(), cached ? Reader::kFlagUseCache : 0,
                  cached ? cache.c_str() : "");
    ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
    // Without this check a reader that fell back to memory would pass the second round unnoticed.
    EXPECT_EQ(reader.isUsingCache(), cached);
    EXPECT_EQ(reader.getNumQueries(), 5);

    for (const auto& [name, section] : kReaderSections) {
      const std::vector<std::string> content = h.section(name);
      // An empty section would leave the inner loop nothing to compare, and the test would pass
      // without having looked.
      ASSERT_FALSE(content.empty()) << name;
      for (const auto& [key, value] : keyValues(content, section == Reader::kSecProteins)) {
        EXPECT_EQ(reader.getSectionString(section, key.c_str()), value) << name << " " << key;
      }
    }
    for (int q = 1; q <= 5; ++q) {
      const auto values = keyValues(h.section("query" + std::to_string(q)), false);
      // Ions1 is the line written in two parts, so its presence shows that they were joined into
      // one.
      ASSERT_TRUE(values.count("Ions1")) << q;
      for (const auto& [key, value] : values) {
        EXPECT_EQ(reader.getQueryString(q, key.c_str()), value) << q << " " << key;
      }
    }

    // Every index value is the line of its section's boundary.
    for (const auto& [key, value] : keyValues(h.section("index"), false)) {
      // The value counts lines from 1 and names the boundary, so the boundary is at lines[line -
      // 1] and the content type right after it at lines[line]. The two range checks keep both
      // accesses inside the vector.
      const int line = reader.getSectionInt(Reader::kSecIndex, key.c_str());
      ASSERT_GE(line, 1) << key;
      ASSERT_LT(static_cast<std::size_t>(line), lines.size()) << key;
      EXPECT_EQ(lines[line - 1], "--gc0p4Jq0M2Yt08jU534c0p") << key;
      EXPECT_EQ(lines[line], "Content-Type: application/x-Korvex; name=\"" + key + "\"") << key;
    }
  }
}

TEST_F(OutfileRoundTripTest, SectionsAndKeysAreThoseOfTheSearch) {
  const auto peptides = keyValues(h.section("peptides"), false);
  // Query 2 was given no matches, and the writer still leaves a line of -1 for it.
  EXPECT_EQ(peptides.at("q2_p1"), "-1");
  EXPECT_EQ(peptides.at("q1_p1_db"), "0102");  // in database order
  EXPECT_EQ(peptides.at("q5_p2").substr(0, 46), "0,1004.968750,0.031250,0,PEPTIDEK,0,000C000000");
  const auto proteins = keyValues(h.section("proteins"), true);
  EXPECT_EQ(proteins.at("\"PROT_4\""), "10004.00,\"protein 0/4\"");
  // PROT_5 is in the second database, so its key carries the prefix 02::, while PROT_4 from the
  // first has none.
  EXPECT_EQ(proteins.at("02::\"PROT_5\""), "10005.00,\"protein 1/5\"");
  EXPECT_EQ(proteins.count("\"KEDITPEP\""), 0u);  // decoys add nothing
  const std::vector<std::string> index = h.section("index");
  ASSERT_GE(index.size(), 5u);
  // The last five index lines belong to the queries, so the fifth from the end must be query1.
  EXPECT_EQ(index[index.size() - 5].substr(0, 7), "query1=");
  EXPECT_EQ(index.back().substr(0, 7), "query5=");
}

}  // namespace
}  // namespace korvex::test
