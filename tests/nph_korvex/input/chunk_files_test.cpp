/*
 * Covers the path of uploaded queries from one temporary file into the files that searches read. A
 * QueryIndexEntry records where a query's line starts in that file; the index is sorted, and
 * writeChunkFiles or writeNodeFiles then copies the lines in index order. Node files also carry
 * index lines, from which a cluster node finds its queries again and cuts its own chunks. Failures
 * appear as a false result with a numbered message, which the fixture records. The sort has to
 * come before the split, since the split follows the index as it stands.
 */
#include "nph_korvex/input/chunk_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/query_array.h"
#include "fake_input_context.h"
#include "nph_korvex/input/upload_form.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using test::SearchMessageRecorder;
using test::TempDir;

// The count is taken from e.masses after the move, because the parameter no longer holds the
// values by then. This keeps massCount equal to the length of the list.
QueryIndexEntry entry(std::vector<double> masses, std::int32_t peaks, std::int32_t number) {
  QueryIndexEntry e;
  e.masses = std::move(masses);
  e.massCount = static_cast<std::int32_t>(e.masses.size());
  e.peakCount = peaks;
  e.number = number;
  return e;
}

// Reads in binary mode so that comparisons are exact to the byte. A file that cannot be opened
// gives an empty string, not an error.
std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Mass 800 puts number 4 first. Among the three at 900, four peaks put number 9 next, and the two
// with five peaks fall back to their numbers, 1 before 3. Only the first mass counts, so the extra
// 1.0 of number 4 has no effect.
TEST(SortQueryIndex, OrdersByFirstMassThenPeakCountThenNumber) {
  std::vector<QueryIndexEntry> index = {entry({900.0}, 5, 3), entry({800.0, 1.0}, 9, 4),
                                        entry({900.0}, 4, 9), entry({900.0}, 5, 1)};
  sortQueryIndex(index, index.size());
  std::vector<std::int32_t> numbers;
  for (const QueryIndexEntry& e : index) numbers.push_back(e.number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{4, 9, 1, 3}));
}

TEST(SortQueryIndex, LeavesEntriesPastCountAlone) {
  std::vector<QueryIndexEntry> index = {entry({2.0}, 1, 1), entry({1.0}, 1, 2),
                                        entry({0.5}, 1, 3)};
  // Only the first two entries are sorted. The third has the smallest mass, 0.5, and would move to
  // the front if the count were ignored.
  sortQueryIndex(index, 2);
  EXPECT_EQ(index[0].number, 2);
  EXPECT_EQ(index[2].number, 3);
}

TEST(ResidueBound, WidensEachMassByTheToleranceUnit) {
  struct Case {
    double mass;
    double tolerance;
    int unit;
    std::int32_t expected;
  };
  const Case cases[] = {
      {1000.0, 1.0, kUnitDa, 18},        // 1 + floor(1001 / 56)
      {1007.0, 1.0, kUnitDa, 19},        // 1008 / 56 = 18 exactly
      {1000.0, 0.008, kUnitKDa, 19},     // 1008 / 56 = 18
      {1000.0, 1.0, kUnitPercent, 19},   // 1010
      {1000.0, 500.0, kUnitMmu, 18},     // 1000.5
      {1000.0, 10.0, kUnitPpm, 18},      // 1000.01
      {10.0, 0.0, kUnitDa, 1},           // never below its start
      {100000.0, 1.0, kUnitDa, 254},     // capped
  };
  for (const Case& c : cases) {
    const std::vector<QueryIndexEntry> index = {entry({c.mass}, 1, 1)};
    EXPECT_EQ(residueBoundFor(index, c.tolerance, c.unit, 1), c.expected)
        << c.mass << " " << c.unit;
  }
}

// Each mass is followed by a comma, then come offset, mass count, peak count and number, each
// closed by a semicolon. Masses are written with six decimals, which 1000.5 and 1001.5 survive
// unchanged. A trailing line break is accepted, and the source number is filled from the number
// field.
TEST(QueryIndexLine, RoundTrips) {
  QueryIndexEntry e = entry({1000.5, 1001.5}, 14, 7);
  e.inputOffset = 120;
  const std::string line = formatQueryIndexLine(e);
  EXPECT_EQ(line, "1000.500000,1001.500000,;120;2;14;7;");
  QueryIndexEntry read;
  std::string error;
  ASSERT_TRUE(parseQueryIndexLine(line + "\r\n", read, error)) << error;
  EXPECT_EQ(read.masses, e.masses);
  EXPECT_EQ(read.inputOffset, 120u);
  EXPECT_EQ(read.massCount, 2);
  EXPECT_EQ(read.peakCount, 14);
  EXPECT_EQ(read.number, 7);
  EXPECT_EQ(read.sourceNumber, 7);
}

// The lines carry stray letters in a mass and an offset, a negative offset, a number beyond 32
// bits, an empty field, a missing last field and a mass without its comma. The error must mention
// the index line, because callers pass that text on.
TEST(QueryIndexLine, RefusesMalformedNumbers) {
  const char* const lines[] = {
      "1000.5x,;120;2;14;7;", "1000.5,;12a;2;14;7;",  "1000.5,;-1;2;14;7;",
      "1000.5,;120;2;14;99999999999;", "1000.5,;120;2;;7;", "1000.5,;120;2;14",
      "1000.5,1;120;2;14;7;",
  };
  for (const char* line : lines) {
    QueryIndexEntry read;
    std::string error;
    EXPECT_FALSE(parseQueryIndexLine(line, read, error)) << line;
    EXPECT_NE(error.find("index line"), std::string::npos) << line;
  }
}

// Gives each test its own directory with a temporary query file and the results base derived from
// it. The recorder lives as long as the test, so a test can also assert that no message was sent.
class ChunkFilesTest : public ::testing::Test {
 protected:
  // Writes lines to the temporary file, recording each line's position.
  std::vector<QueryIndexEntry> store(const std::vector<std::string>& lines) {
    // Offsets are sums of the line lengths, so three 4-byte lines start at 0, 4 and 8. Binary mode
    // keeps a line break at one byte, without which the offsets could differ from the file.
    std::vector<QueryIndexEntry> index;
    std::ofstream out(tempName, std::ios::binary);
    std::int64_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Masses fall from 1000 in file order, so sorting the index reverses the lines. That lets a
      // test tell sorted output from copied output. Numbers start at 0.
      QueryIndexEntry e = entry({1000.0 - static_cast<double>(i)}, 1, static_cast<int>(i));
      e.position = at;
      out << lines[i];
      at += static_cast<std::int64_t>(lines[i].size());
      index.push_back(e);
    }
    return index;
  }

  // Must stay the first member: tempName and base are initialised from it, and members are
  // initialised in the order of declaration.
  TempDir dir;
  std::string tempName = (dir / "F000001.dat.tmp").string();
  std::string base = (dir / "F000001.dat").string();
  QueryArrayHolder holder{nullptr};
  SearchMessageRecorder messages;
};

TEST_F(ChunkFilesTest, SplitsByQueryCountInSortedOrder) {
  std::vector<QueryIndexEntry> index = store({"a=1\n", "b=2\n", "c=3\n"});
  sortQueryIndex(index, index.size());
  std::vector<std::string> files;
  int kept = 0;
  // The limits are bytes, then queries. With two queries per chunk, the sorted lines c, b, a give
  // one file of two and one of one. The callback runs three times, matching the three queries.
  ASSERT_TRUE(writeChunkFiles(tempName, base, index, ChunkLimits{10000000, 2}, 3, files, holder,
                              [&kept] { ++kept; }));
  EXPECT_EQ(kept, 3);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(readAll(files[0]), "c=3\nb=2\n");
  EXPECT_EQ(readAll(files[1]), "a=1\n");
  EXPECT_EQ(files[1], base + ".que.1");
  EXPECT_EQ(holder.chunkCount, 2);
  EXPECT_EQ(holder.queryCount, 3);
  EXPECT_EQ(holder.largestChunkMassCount, 2);
  // The temporary file is gone after a successful split.
  EXPECT_FALSE(std::ifstream(tempName).good());
  EXPECT_TRUE(messages.numbers().empty());
}

TEST_F(ChunkFilesTest, AChunkClosesOnlyBeforeALinePassingTheByteLimit) {
  const std::vector<QueryIndexEntry> index = store({"a=1\n", "b=2\n", "c=3\n"});
  std::vector<std::string> files;
  // With a limit of 5 bytes, 4 are written when b is reached, so b still goes in. Before c there
  // are 8, so the chunk closes. A chunk can therefore exceed its byte limit by part of a line.
  ASSERT_TRUE(writeChunkFiles(tempName, base, index, ChunkLimits{5, 1000}, 3, files, holder));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(readAll(files[0]), "a=1\nb=2\n");
  EXPECT_EQ(readAll(files[1]), "c=3\n");
}

TEST_F(ChunkFilesTest, CopiesLinesLongerThanTheOldBufferWhole) {
  const std::string longLine = "title=" + std::string(400000, 'x') + "\n";
  std::vector<QueryIndexEntry> index = store({longLine, "b=2\n"});
  std::vector<std::string> files;
  ASSERT_TRUE(writeChunkFiles(tempName, base, index, ChunkLimits{}, 2, files, holder));
  EXPECT_EQ(readAll(files[0]), longLine + "b=2\n");
}

TEST_F(ChunkFilesTest, ALineThatCannotBeCopiedIsRefusedNotCut) {
  store({"abcdef\n"});
  std::FILE* file = std::fopen(tempName.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string line;
  // The maximum includes the line break: "abcdef" and its break make 7 bytes, so 4 is too small
  // and 7 just fits.
  EXPECT_EQ(readWholeLine(file, 0, line, 4), LineCopyResult::kTooLong);
  EXPECT_EQ(readWholeLine(file, 0, line, 7), LineCopyResult::kCopied);
  EXPECT_EQ(line, "abcdef\n");
  // Position 7 is the end of the file, and having nothing to read counts as a failure, not as an
  // empty line.
  EXPECT_EQ(readWholeLine(file, 7, line), LineCopyResult::kFailed);
  std::fclose(file);
  {
    std::ofstream out(tempName, std::ios::binary);
    // The explicit length keeps the zero byte, at which a plain C string would end. The reader
    // must copy past it in the same way.
    out << std::string("a\0b\n", 4);
  }
  file = std::fopen(tempName.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(readWholeLine(file, 0, line), LineCopyResult::kCopied);
  EXPECT_EQ(line, std::string("a\0b\n", 4));
  std::fclose(file);
}

// The chunk split reads its input through memory when it can: line for
// line what reading the file gives.
TEST_F(ChunkFilesTest, ALineFromMemoryIsTheLineTheFileGives) {
  const std::string content = std::string("abcdef\nx\0y\n\nlast", 16);
  {
    std::ofstream out(tempName, std::ios::binary);
    out << content;
  }
  std::FILE* file = std::fopen(tempName.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  struct Case {
    std::int64_t position;
    std::size_t maxLength;
  };
  // The positions cover a line over and exactly at the maximum, a start inside a line, a zero byte
  // at 8, the empty line at 11, the last line without a break, the end at 16, a place beyond it
  // and a negative one.
  for (const Case& c : {Case{0, 4}, Case{0, 7}, Case{2, kMaxCopiedLineLength},
                        Case{7, kMaxCopiedLineLength}, Case{11, kMaxCopiedLineLength},
                        Case{12, kMaxCopiedLineLength}, Case{14, 1}, Case{16, kMaxCopiedLineLength},
                        Case{40, kMaxCopiedLineLength}, Case{-1, kMaxCopiedLineLength}}) {
    SCOPED_TRACE(c.position);
    // Both start from the same text, so the comparison also holds the two readers to the same
    // output when they fail.
    std::string fromFile = "stale";
    std::string_view fromMemory = "stale";
    EXPECT_EQ(lineAt(content, c.position, fromMemory, c.maxLength),
              readWholeLine(file, c.position, fromFile, c.maxLength));
    EXPECT_EQ(std::string(fromMemory), fromFile);
  }
  std::fclose(file);
}

// A chunk's lines are buffered: a full disk or a file-size limit may show
// only when the file is closed, and then the split fails with 297 rather
// than leaving a chunk without its last lines.
TEST_F(ChunkFilesTest, ALastBlockLostAtTheCloseIs297) {
  std::vector<QueryIndexEntry> index = store({"a=1\n", "b=2\n", "c=3\n"});
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. Once it is
  // ignored, the write fails with an error that the code under test can report.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  // The chunk needs 12 bytes and gets room for 6. Only the soft limit is lowered; the hard limit
  // stays, so the old value can be restored afterwards without privileges.
  const rlimit room{6, before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &room), 0);
  std::vector<std::string> files;
  const bool written = writeChunkFiles(tempName, base, index, ChunkLimits{}, 3, files, holder);
  // Limit and signal handler are restored before any expectation, so that a failing one cannot
  // leave the rest of the test program under the 6-byte limit.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(messages.numbers(), std::vector<int>{297});
}

TEST_F(ChunkFilesTest, AnUnreadablePositionIs397) {
  std::vector<QueryIndexEntry> index = store({"a=1\n"});
  // The file is 4 bytes long, so position 50 lies beyond its end and the line cannot be read.
  index[0].position = 50;
  std::vector<std::string> files;
  EXPECT_FALSE(writeChunkFiles(tempName, base, index, ChunkLimits{}, 1, files, holder));
  EXPECT_EQ(messages.numbers(), std::vector<int>{397});
}

// Each CR and LF in a value becomes a space, so a CRLF leaves two. Otherwise the title could add
// its own DB and USERID lines to the header. Entries without a name are dropped, and FORMAT is
// rewritten whatever the form said, mzML here.
TEST(NodeFileHeader, WritesFormEntriesWithTheGenericFormatAndNoLineBreaks) {
  const std::vector<FormEntry> entries = {
      {"COM", "title\r\nDB=Other\r\nUSERID=1", false},
      {"", "skipped", false},
      {"FORMAT", "mzML", false},
      {"TOL", "1", false}};
  const std::string header = nodeFileHeader("--XYZ", entries);
  EXPECT_EQ(header,
            "--XYZ\nContent-Disposition: form-data; name=\"QUE\"\n\n"
            "COM=title  DB=Other  USERID=1\nFORMAT=Korvex generic\nTOL=1\n\n");
}

TEST(DealQueriesToNodes, WalksTheSlotListAndWraps) {
  // Query i goes to slot i modulo the list length, so a node listed twice gets twice the share.
  // With four slots, the fifth query starts again at the first one.
  EXPECT_EQ(dealQueriesToNodes({0, 0, 1, 2}, 7), (std::vector<int>{0, 0, 1, 2, 0, 0, 1}));
  EXPECT_TRUE(dealQueriesToNodes({}, 3).empty());
}

TEST_F(ChunkFilesTest, NodeFilesHoldTheirLinesAndIndexLines) {
  std::vector<QueryIndexEntry> index = store({"q1\n", "q2\n", "q3\n", "q4\n", "q5\n"});
  NodeFileRequest request;
  request.tempFileName = tempName;
  request.resultsBase = base;
  request.boundary = "--B";
  request.entries = {{"FORMAT", "x", false}};
  // Five queries over these slots go to nodes 0, 0, 1, 0, 0. Node 0 therefore holds q1, q2, q4 and
  // q5, and node 1 only q3.
  request.slots = {0, 0, 1};
  request.nodeCount = 2;
  request.transferParsing = true;
  std::vector<std::string> files;
  std::vector<std::uint64_t> offsets;
  ASSERT_TRUE(writeNodeFiles(request, index, 5, files, offsets, holder));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], base + ".inp.1");
  EXPECT_EQ(nodeFileName(base, 2, 2), "");
  const std::string head = "--B\nContent-Disposition: form-data; name=\"QUE\"\n\nFORMAT=Korvex generic\n\n";
  const std::string node0 = readAll(files[0]);
  const std::string lines0 = head + "q1\nq2\nq4\nq5\n--B--\n";
  ASSERT_EQ(node0.substr(0, lines0.size()), lines0);
  // The offset marks where the index lines start, directly after the closing boundary, so a node
  // can skip the form part.
  EXPECT_EQ(offsets[0], lines0.size());
  // The 9 bytes are "q3" with its break, 3, plus the closing boundary with its break, 6. The index
  // lines that follow are left out of the comparison.
  EXPECT_EQ(readAll(files[1]).substr(0, head.size() + 9), head + "q3\n--B--\n");
  EXPECT_EQ(holder.chunkCount, 1);
  EXPECT_EQ(holder.queryCount, 5);

  // The node reads its index lines back and finds its lines by them.
  std::FILE* file = std::fopen(files[0].c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<QueryIndexEntry> read;
  ASSERT_TRUE(readQueryIndexLines(file, files[0], static_cast<std::int64_t>(offsets[0]), read));
  ASSERT_EQ(read.size(), 4u);
  std::string line;
  // inputOffset counts from the start of the node's own file, not of the temporary file. Entry 2
  // is q4, which keeps its original number 3.
  ASSERT_EQ(readWholeLine(file, static_cast<std::int64_t>(read[2].inputOffset), line),
            LineCopyResult::kCopied);
  EXPECT_EQ(line, "q4\n");
  EXPECT_EQ(read[2].number, 3);
  std::fclose(file);
  EXPECT_TRUE(messages.numbers().empty());
}

TEST_F(ChunkFilesTest, ANodeWithoutQueriesIs564) {
  std::vector<QueryIndexEntry> index = store({"q1\n"});
  NodeFileRequest request;
  request.tempFileName = tempName;
  request.resultsBase = base;
  request.boundary = "--B";
  // One query over two slots leaves node 1 empty, and that fails the whole split. The message ends
  // with splitNumberOfQueries, 1000.
  request.slots = {0, 1};
  request.nodeCount = 2;
  request.splitNumberOfQueries = 1000;
  std::vector<std::string> files;
  std::vector<std::uint64_t> offsets;
  EXPECT_FALSE(writeNodeFiles(request, index, 1, files, offsets, holder));
  ASSERT_EQ(messages.numbers(), std::vector<int>{564});
  EXPECT_EQ(messages.messages[0].args, (std::vector<std::string>{"2", "2", "1000"}));
}

TEST_F(ChunkFilesTest, AMalformedIndexLineIs397) {
  {
    std::ofstream out(tempName, std::ios::binary);
    out << "1000.5,;0;1;1;1;\nnot a number,;0;1;1;2;\n";
  }
  std::FILE* file = std::fopen(tempName.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<QueryIndexEntry> read;
  // Reading stops at the first bad line. The entry before it stays in the result, so a caller must
  // go by the return value and not by the size of the list.
  EXPECT_FALSE(readQueryIndexLines(file, tempName, 0, read));
  EXPECT_EQ(read.size(), 1u);
  EXPECT_EQ(messages.numbers(), std::vector<int>{397});
  // The message says which field was wrong, not only which file.
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_NE(messages.messages[0].args[0].find("index line mass \"not a number\""),
            std::string::npos)
      << messages.messages[0].args[0];
  std::fclose(file);
}

TEST_F(ChunkFilesTest, TheFormSortsAndSplitsItsTemporaryFile) {
  test::FakeInputContext input;
  input.tolerance = 1.0;
  input.unit = kUnitDa;
  CUploadForm form(&input);
  form.baseName = base;
  form.queryCount = 3;
  std::vector<QueryIndexEntry> index = store({"a=1\n", "b=2\n", "c=3\n"});
  // Sorts the index and sets the residue bound from the heaviest mass, 1000, and the tolerance of
  // 1 Da given by the input context.
  sortAndAnalyze(index, input, holder);
  EXPECT_EQ(holder.residueBound, 18);  // 1 + floor(1001 / 56)
  // The form is given only its base name, and the temporary file is that name plus ".tmp". The
  // index is empty after the split, so anything needed from it must be read before.
  ASSERT_TRUE(splitChunks(form, index, ChunkLimits{10000000, 2}, holder, 0));
  ASSERT_EQ(form.inputFiles.size(), 2u);
  EXPECT_EQ(readAll(form.inputFiles[0]), "c=3\nb=2\n");
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(holder.queryCount, 3);
}

TEST_F(ChunkFilesTest, ANodeCutsItsChunksFromTheMastersIndexLines) {
  std::vector<QueryIndexEntry> index = store({"q1\n", "q2\n", "q3\n"});
  NodeFileRequest request;
  request.tempFileName = tempName;
  request.resultsBase = base;
  request.boundary = "--B";
  request.slots = {0};
  request.nodeCount = 1;
  request.transferParsing = true;
  std::vector<std::string> files;
  std::vector<std::uint64_t> offsets;
  ASSERT_TRUE(writeNodeFiles(request, index, 3, files, offsets, holder));
  // The node's own results base: its input file is that base's ".inp".
  const std::string nodeBase = (dir / "N000002.dat").string();
  std::filesystem::rename(files[0], (dir / "N000002.inp"));

  test::FakeInputContext input;
  input.splitNode = true;
  CUploadForm form(&input);
  form.baseName = nodeBase;
  // The master's holder already contains the counts from writeNodeFiles, so the node gets its own
  // and its numbers can be checked separately.
  QueryArrayHolder nodeHolder{nullptr};
  std::vector<QueryIndexEntry> nodeIndex;
  // The node's index is still empty here. splitChunks fills it from the index lines at offsets[0],
  // and the query count of the form comes from there as well.
  sortAndAnalyze(nodeIndex, input, nodeHolder);
  ASSERT_TRUE(splitChunks(form, nodeIndex, ChunkLimits{}, nodeHolder,
                          static_cast<std::int64_t>(offsets[0])));
  ASSERT_EQ(form.inputFiles.size(), 1u);
  // The masses fall from q1 to q3, so sorting again would give q3, q2, q1. The node must keep the
  // order it was sent.
  EXPECT_EQ(readAll(form.inputFiles[0]), "q1\nq2\nq3\n");  // the master's order
  EXPECT_EQ(form.queryCount, 3);
  EXPECT_EQ(nodeHolder.queryCount, 3);
  // Unlike the temporary file of an ordinary split, the node's input file is kept.
  EXPECT_TRUE(std::filesystem::exists(dir / "N000002.inp"));
  EXPECT_TRUE(messages.numbers().empty());
}

}  // namespace
}  // namespace korvex
