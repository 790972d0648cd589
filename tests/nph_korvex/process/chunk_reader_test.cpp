/*
 * Writes chunk files to a temporary directory, reads them with readChunkFile on one and on several
 * threads, and checks that queries, order, line counts and messages do not depend on the number of
 * threads. The query fixture supplies the context for the read, the holder that receives the
 * queries and the recorder that keeps the messages; tests that compare reads clear these in
 * between. Two smaller tests need no fixture: one for the bounded line queue, one for entry counts
 * taken from a statistics file.
 */
#include "nph_korvex/process/chunk_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "nph_korvex/input/query_fixture.h"
#include "support/temp_dir.h"
#include "tessolin/seqdb/database_stats.h"

namespace korvex {
namespace {

class ChunkReaderTest : public test::QueryFixture {
 protected:
  // Opened as binary so that carriage returns and line feeds reach the file as given. A second
  // call with the same name replaces the first file.
  std::string writeChunk(const std::vector<std::string>& lines, const std::string& name = "chunk") {
    const std::string path = (dir / name).string();
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines) out << line << '\n';
    return path;
  }
  // The mass is 400 plus half of i, so a query can be traced back to its line: 37 gives 418.5.
  static std::string lineFor(int i) {
    return "0 FROM(" + std::to_string(400.0 + i * 0.5) + ",2+) TITLE(spectrum%20" +
           std::to_string(i) + ")";
  }
  ChunkReadOutcome read(const std::string& path, int threads, bool first = true) {
    ChunkReadSettings settings;
    settings.threads = threads;
    settings.firstChunk = first;
    return readChunkFile(path, &context, settings);
  }

  test::TempDir dir;
};

TEST_F(ChunkReaderTest, OneAndFourThreadsGiveTheFileOrder) {
  std::vector<std::string> lines;
  // 37 and 300 have no common factor, so each number from 0 to 299 comes once, in mixed order.
  // File order and mass order thus differ, and a reader that sorted by mass or mixed up its
  // threads' lines would be noticed.
  for (int i = 0; i < 300; ++i) lines.push_back(lineFor((i * 37) % 300));
  const std::string path = writeChunk(lines);

  std::vector<std::vector<double>> results;
  for (const int threads : {1, 4}) {
    // Emptied so that the 300 queries of each read are counted on their own.
    holder.array.clear();
    const ChunkReadOutcome outcome = read(path, threads);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.queries, 300);
    EXPECT_EQ(outcome.linesQueued, 300);
    EXPECT_EQ(outcome.linesParsed, 300);
    ASSERT_EQ(holder.array.queries.size(), 300u);
    ASSERT_EQ(holder.array.sources.size(), 300u);
    std::vector<double> masses;
    for (std::size_t i = 0; i < 300; ++i) {
      // Both arrays must be in file order and stay in step: slot i holds source index i in each.
      EXPECT_EQ(holder.array.queries[i]->sourceIndex, static_cast<std::int32_t>(i));
      EXPECT_EQ(holder.array.sources[i]->sourceIndex, static_cast<std::int32_t>(i));
      masses.push_back(holder.array.queries[i]->precursorMz);
    }
    EXPECT_DOUBLE_EQ(masses[1], 400.0 + 37 * 0.5);
    results.push_back(masses);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ChunkReaderTest, EmptyLinesAreSkippedAndLongLinesStayWhole) {
  const std::string title(400000, 'x');
  const std::string path = writeChunk(
      {lineFor(1), lineFor(2), "", lineFor(3) + "\r", "0 FROM(900.5,2+) TITLE(" + title + ")"});
  const ChunkReadOutcome outcome = read(path, 2);
  EXPECT_TRUE(outcome.ok);
  // Five lines give four queries. The blank one takes no slot, so index 2 is lineFor(3) with
  // 401.5, its carriage return cut off.
  ASSERT_EQ(holder.array.queries.size(), 4u);
  EXPECT_DOUBLE_EQ(holder.array.queries[2]->precursorMz, 401.5);
  EXPECT_DOUBLE_EQ(holder.array.queries[3]->precursorMz, 900.5);
  EXPECT_EQ(holder.array.sources[3]->getParameterText(0).size(), title.size() + 6);
}

// How the text of a chunk is cut into lines, whichever the number of
// threads: a line ends at its line feed and is cut at its first carriage
// return; empty lines are numbered (as messages show) but take no index.
// One thread reads the file as a stream, several read it mapped: both cut
// it alike. 40 plain lines come first so that several threads share the
// work.
TEST_F(ChunkReaderTest, LineEdgesGiveTheSameQueriesWithAnyThreads) {
  struct Case {
    const char* name;
    std::string tail;
    std::vector<double> mz;  // of the tail's queries, in order
    std::string flaggedLine;  // the line number the malformed term names
  };
  const std::string bad = " INTENSITY[2(5)";  // reported with its line number
  const std::string longTitle(300000, 'x');
  const std::vector<Case> cases = {
      {"CR LF", lineFor(100) + "\r\n" + lineFor(101) + bad + "\r\n", {450.0, 450.5}, "42"},
      {"lone CR inside",
       lineFor(100) + "\rFROM(999,2+)\n" + lineFor(101) + bad + "\r" + bad + "\n",
       {450.0, 450.5}, "42"},
      {"blank and CR-only lines",
       "\n\r\n" + lineFor(100) + "\n\n\r\r\n" + lineFor(101) + bad + "\n", {450.0, 450.5}, "46"},
      {"last line without LF", lineFor(100) + "\n" + lineFor(101) + bad, {450.0, 450.5}, "42"},
      {"very long line",
       "0 FROM(900.5,2+) TITLE(" + longTitle + ")\n" + lineFor(101) + bad + "\n",
       {900.5, 450.5}, "42"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += lineFor(i) + "\n";
    text += c.tail;
    const std::string path = (dir / "edges").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::vector<double> expected;
    for (int i = 0; i < 40; ++i) expected.push_back(400.0 + i * 0.5);
    expected.insert(expected.end(), c.mz.begin(), c.mz.end());

    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      holder.array.clear();
      // Puts the holder's state back as well, so that one read leaves nothing behind for the next.
      holder.resetForPass();
      recorder.clear();
      const ChunkReadOutcome outcome = read(path, threads);
      EXPECT_TRUE(outcome.ok);
      // 40 plain lines and two from the tail; blank and CR-only lines are not queued, though they
      // count in the line numbers.
      EXPECT_EQ(outcome.linesQueued, 42);
      EXPECT_EQ(outcome.linesParsed, 42);
      std::vector<double> mz;
      for (std::size_t i = 0; i < holder.array.queries.size(); ++i) {
        EXPECT_EQ(holder.array.queries[i]->sourceIndex, static_cast<std::int32_t>(i));
        mz.push_back(holder.array.queries[i]->precursorMz);
      }
      EXPECT_EQ(mz, expected);
      // Exactly one message, also where a second malformed term stands behind the carriage return.
      ASSERT_EQ(recorder.messages.size(), 1u);
      EXPECT_EQ(recorder.messages[0].args.at(0), c.flaggedLine);
    }
  }
}

// A chunk of megabytes is cut into lines by several workers at once, each
// from a line feed on: the lines, their numbers (as a message names them)
// and their order are those of one thread reading the file as a stream,
// whatever lines (blank, CR-only, CR LF, long) fall at the cuts.
TEST_F(ChunkReaderTest, ALargeChunkIsCutIntoLinesAsAStreamReadsIt) {
  std::string text;
  int queries = 0;
  for (int i = 0; text.size() < 3'000'000; ++i) {
    text += lineFor(i % 2000);
    // The bracket is never closed, which makes the term malformed, and its length runs from 0 to
    // 4999 so that short and long lines are mixed.
    if (i % 97 == 0) text += " INTENSITY[" + std::string(static_cast<std::size_t>(i % 5000), 'y');
    // The steps 3, 11 and 13 have no common factor, so line endings and blank lines meet in all
    // combinations along the file.
    text += i % 3 == 0 ? "\r\n" : "\n";
    // Counts only the lines with text; the blank ones added below must not appear in linesParsed.
    ++queries;
    if (i % 11 == 0) text += "\n";
    if (i % 13 == 0) text += "\r\n";
  }
  const std::string path = (dir / "large").string();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

  // The malformed terms' messages, each naming its line.
  std::vector<std::pair<std::vector<double>, std::vector<std::string>>> reads;
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    holder.array.clear();
    holder.resetForPass();
    recorder.clear();
    const ChunkReadOutcome outcome = read(path, threads);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.linesParsed, queries);
    std::vector<double> mz;
    for (const auto& query : holder.array.queries) mz.push_back(query->precursorMz);
    std::vector<std::string> lines;
    for (const auto& message : recorder.messages) lines.push_back(message.args.at(0));
    // The parsing threads report in the order they come to the lines.
    std::ranges::sort(lines);
    reads.emplace_back(mz, lines);
  }
  // Makes sure there are messages to compare, as two empty lists would be equal too.
  EXPECT_GT(reads[0].second.size(), 100u);
  EXPECT_EQ(reads[0], reads[1]);
}

TEST_F(ChunkReaderTest, AnEmptyFileIsAChunkWithoutQueries) {
  const std::string path = (dir / "empty").string();
  std::ofstream(path, std::ios::binary).flush();
  for (const int threads : {1, 4}) {
    recorder.clear();
    // Read as a later chunk, which may be without queries; a first chunk without any is message
    // 26, as EmptyChunks shows.
    const ChunkReadOutcome outcome = read(path, threads, false);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.linesQueued, 0);
    EXPECT_TRUE(recorder.messages.empty());
  }
}

TEST_F(ChunkReaderTest, MissingFileIsMessageTwelve) {
  const ChunkReadOutcome outcome = read((dir / "none").string(), 4);
  EXPECT_FALSE(outcome.ok);
  ASSERT_EQ(recorder.numbers(), std::vector<int>{12});
  // The second argument of message 12 names what was being done with the file, and the third,
  // checked in the next test, gives the reason.
  EXPECT_EQ(recorder.messages[0].args[1], "reading");
}

// Whether the file is mapped (several threads) or read as a stream (one),
// only a regular file opens, and nothing waits on a FIFO.
TEST_F(ChunkReaderTest, OnlyARegularFileIsRead) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, while
  // /dev/zero never reaches an end. A reader that did not check the kind of file first would hang
  // on either.
  const struct {
    std::string path;
    const char* reason;
  } kPaths[] = {{fifo, "it is not a regular file (a FIFO)"},
                {"/dev/zero", "it is not a regular file (a device)"},
                {dir.path().string(), "it is a directory"}};
  for (const auto& path : kPaths) {
    for (const int threads : {1, 8}) {
      SCOPED_TRACE(path.path + ", threads " + std::to_string(threads));
      recorder.clear();
      EXPECT_FALSE(read(path.path, threads).ok);
      ASSERT_EQ(recorder.numbers(), std::vector<int>{12});
      EXPECT_EQ(recorder.messages[0].args.at(2), path.reason);
    }
  }
}

TEST_F(ChunkReaderTest, EmptyChunks) {
  const std::string empty = writeChunk({"", ""});
  EXPECT_FALSE(read(empty, 0).ok);  // no threads asked for: one is used
  EXPECT_EQ(recorder.numbers(), std::vector<int>{26});

  recorder.clear();
  ChunkReadOutcome later = read(empty, 4, false);
  EXPECT_TRUE(later.ok);
  EXPECT_TRUE(later.laterChunk);
  EXPECT_TRUE(recorder.messages.empty());

  // Once this flag is set, even a later chunk without queries fails, with the same message 26 as a
  // first one.
  holder.itModsRejectionReported = true;
  later = read(empty, 4, false);
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(recorder.numbers(), std::vector<int>{26});
}

TEST_F(ChunkReaderTest, QuantitationWithMassOnlyQueries) {
  // Neither line has an IONS term, so the chunk holds masses only, which is refused when a
  // quantitation method is set.
  const std::string path = writeChunk({lineFor(1), lineFor(2)});
  ChunkReadSettings settings;
  settings.validatesReadChunk = true;
  settings.quantitationMethodSet = true;
  EXPECT_FALSE(readChunkFile(path, &context, settings).ok);
  EXPECT_EQ(recorder.numbers(), std::vector<int>{502});

  recorder.clear();
  holder.resetForPass();
  // The same mass with two peaks is enough for the chunk to be accepted under the same settings.
  const std::string msms = writeChunk({lineFor(1) + " IONS(200:1,300:2)"}, "msms");
  EXPECT_TRUE(readChunkFile(msms, &context, settings).ok);
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(holder.queryStatistics[0], 1);
  EXPECT_EQ(holder.queryStatistics[1], 1);
}

// A parser that fails on one line: the line is lost and counted so.
class ThrowingNeighbours : public test::RecordingNeighbours {
 public:
  bool addQueryModifications(int sourceIndex, const std::vector<std::string>&, int&,
                             std::vector<int>&, bool) override {
    // Source indexes count from 0, so it is the second of the three lines that fails.
    if (sourceIndex == 1) throw std::runtime_error("lost");
    return true;
  }
};

TEST_F(ChunkReaderTest, LostLinesAreMessage624) {
  ThrowingNeighbours throwing;
  // The context is given the address of a local object, which has to live until the read is over.
  context.neighbours = &throwing;
  const std::string path = writeChunk({lineFor(1), lineFor(2), lineFor(3)});
  // The exception does not leave the read. It shows only in the counts, 3 queued against 2 parsed,
  // and message 624 carries both numbers.
  const ChunkReadOutcome outcome = read(path, 3);
  EXPECT_EQ(outcome.linesQueued, 3);
  EXPECT_EQ(outcome.linesParsed, 2);
  ASSERT_EQ(recorder.numbers(), std::vector<int>{624});
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"3", "2", "chunk read to parse"}));
}

TEST(ChunkLineQueueTest, BoundedFirstInFirstOutOverLaps) {
  EXPECT_THROW(ChunkLineQueue(0), std::invalid_argument);
  ChunkLineQueue queue(2);
  // The queue hands on pointers and not copies, as the address checks below show, so the lines
  // must outlive their time in it.
  ChunkLine lines[5];
  ChunkLine* out = nullptr;
  EXPECT_FALSE(queue.tryPop(out));
  // Each lap moves three entries through a queue that holds two, so a ring of two slots would
  // start its laps at slots 0, 1 and 0. Order, the refusal when full and the empty end must hold
  // wherever the wrap falls.
  for (int lap = 0; lap < 3; ++lap) {
    EXPECT_TRUE(queue.tryPush(&lines[0]));
    EXPECT_TRUE(queue.tryPush(&lines[1]));
    EXPECT_FALSE(queue.tryPush(&lines[2]));
    ASSERT_TRUE(queue.tryPop(out));
    EXPECT_EQ(out, &lines[0]);
    EXPECT_TRUE(queue.tryPush(&lines[3]));
    ASSERT_TRUE(queue.tryPop(out));
    EXPECT_EQ(out, &lines[1]);
    ASSERT_TRUE(queue.tryPop(out));
    EXPECT_EQ(out, &lines[3]);
    EXPECT_FALSE(queue.tryPop(out));
  }
}

TEST(TaxonomyEntryCountTest, FromTheStatisticsFile) {
  test::TempDir dir;
  const std::string path = (dir / "db.stats").string();
  // The statistics file is not written yet, and the count is then 1.
  EXPECT_EQ(taxonomyEntryCount(path, "Mammals", 1), 1);
  tessolin::DatabaseStats stats;
  stats.numSequences = 1234;
  stats.sequencesPerTaxonomy = {{"Mammals", 300}, {"All entries", 1234}};
  stats.version = "6";
  std::ofstream(path) << tessolin::formatDatabaseStats(stats, tessolin::ResidueCounts{});
  EXPECT_EQ(taxonomyEntryCount(path, "Mammals", 1), 300);
  // Fungi is not listed in the file, so the count is 1234, here both the number of sequences and
  // the figure for all entries.
  EXPECT_EQ(taxonomyEntryCount(path, "Fungi", 1), 1234);
}

}  // namespace
}  // namespace korvex
