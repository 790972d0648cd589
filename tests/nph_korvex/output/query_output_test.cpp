#include "nph_korvex/output/query_output.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "nph_korvex/output/counted_file.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/query_sections_behind.h"
#include "support/temp_dir.h"
#include "tessolin/engine_sandbox.h"

namespace korvex {
namespace {

class RecordSource : public QuerySectionSource {
 public:
  int count() const override { return static_cast<int>(records.size()); }
  const QuerySectionRecord& query(int position) const override { return records.at(position); }
  std::vector<QuerySectionRecord> records;
};

// Queries of varied length, so that sections finish out of order.
RecordSource makeQueries(int count, int firstPeaks = 0) {
  RecordSource source;
  for (int q = 0; q < count; ++q) {
    QuerySectionRecord r;
    r.parameters = {"TITLE=scan " + std::to_string(q)};
    r.charge = std::to_string(1 + q % 3) + "+";
    r.hasPeaks = true;
    const int peaks = q == 0 && firstPeaks > 0 ? firstPeaks : 1 + (q * 37) % 90;
    for (int p = 0; p < peaks; ++p) {
      r.peaks.push_back({100.0 + p * 1.25, p % 7 == 0 ? -1.0 : 10.0 + p,
                         static_cast<QueryPeakSeries>(p % 3), 0, static_cast<std::int16_t>(p % 2)});
    }
    if (q % 4 == 0) r.seq = {"b1-PEP"};
    source.records.push_back(std::move(r));
  }
  return source;
}

struct Written {
  std::string text;
  std::int32_t lines = 0;
  std::vector<COutfile::query_line_pair> pairs;
};

// Writes each chunk through path into one queries file.
Written writeChunks(const std::vector<const RecordSource*>& chunks, QueryOutputPath path,
                    QueryOutputCounterSkew skew = {}) {
  test::TempDir dir;
  COutfile outfile;
  CountedFile queries;
  EXPECT_TRUE(queries.open((dir / "queries").string(), "w", false));
  QueryOutputSettings settings;
  settings.path = path;
  // The shares path shares among the search's threads: several of them.
  if (path == QueryOutputPath::kShares) settings.searchThreads = 4;
  settings.skew = skew;
  for (const RecordSource* chunk : chunks) writeChunkQuerySections(outfile, queries, *chunk, settings);
  EXPECT_TRUE(queries.close());
  Written out;
  std::ifstream in(dir / "queries", std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  out.text = all.str();
  out.lines = queries.lines();
  out.pairs = outfile.queryLines();
  return out;
}

// The file's text, lines and query lines once closed.
Written writtenOf(const test::TempDir& dir, CountedFile& queries, const COutfile& outfile) {
  EXPECT_TRUE(queries.close());
  Written out;
  std::ifstream in(dir / "queries", std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  out.text = all.str();
  out.lines = queries.lines();
  out.pairs = outfile.queryLines();
  return out;
}

// Every chunk but the last written behind the next one's search (each
// waiting for the one before), as a search's chunks are; the last in turn
// after waiting, or behind its own output when lastBehind.
Written writeChunksBehind(const std::vector<const RecordSource*>& chunks, QueryOutputPath path,
                          bool lastBehind = false) {
  test::TempDir dir;
  COutfile outfile;
  CountedFile queries;
  EXPECT_TRUE(queries.open((dir / "queries").string(), "w", false));
  QueryOutputSettings settings;
  settings.path = path;
  // The shares path shares among the search's threads: several of them.
  if (path == QueryOutputPath::kShares) settings.searchThreads = 4;
  QuerySectionsBehind behind;
  for (std::size_t c = 0; c + 1 < chunks.size(); ++c) {
    std::unique_ptr<QuerySectionSource> source = std::make_unique<RecordSource>(*chunks[c]);
    EXPECT_TRUE(behind.start(outfile, queries, source, settings));
    EXPECT_EQ(source, nullptr) << "taken by the writer";
  }
  if (lastBehind && !chunks.empty()) {
    std::unique_ptr<QuerySectionSource> source = std::make_unique<RecordSource>(*chunks.back());
    EXPECT_TRUE(behind.start(outfile, queries, source, settings,
                             QuerySectionsBehind::Beside::kChunkOutput));
    behind.wait();
    return writtenOf(dir, queries, outfile);
  }
  behind.wait();
  if (!chunks.empty()) writeChunkQuerySections(outfile, queries, *chunks.back(), settings);
  return writtenOf(dir, queries, outfile);
}

void expectSame(const Written& a, const Written& b) {
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.lines, b.lines);
  ASSERT_EQ(a.pairs.size(), b.pairs.size());
  for (std::size_t i = 0; i < a.pairs.size(); ++i) {
    EXPECT_EQ(a.pairs[i].queryNumber, b.pairs[i].queryNumber) << i;
    EXPECT_EQ(a.pairs[i].line, b.pairs[i].line) << i;
  }
}

// Every pair's line holds its own section's boundary and name.
void expectLinesPointAtSections(const Written& w) {
  std::vector<std::string> lines;
  std::istringstream in(w.text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(static_cast<std::int32_t>(lines.size()), w.lines);
  for (const COutfile::query_line_pair& pair : w.pairs) {
    ASSERT_LE(pair.line + 1, static_cast<std::int32_t>(lines.size()));
    EXPECT_EQ(lines[pair.line - 1], "--gc0p4Jq0M2Yt08jU534c0p");
    EXPECT_EQ(lines[pair.line],
              "Content-Type: application/x-Korvex; name=\"query" +
                  std::to_string(pair.queryNumber) + "\"");
  }
}

// The threads' paths, the shares' in batches (300 and 600 sections span
// more than one).
TEST(ConcurrentQueryOutput, SameBytesAndLinesAsSequential) {
  for (int count : {1, 5, 8, 9, 300, 600}) {
    const RecordSource chunk = makeQueries(count);
    const Written sequential = writeChunks({&chunk}, QueryOutputPath::kSequential);
    for (const QueryOutputPath path : {QueryOutputPath::kConcurrent, QueryOutputPath::kShares}) {
      SCOPED_TRACE(std::to_string(count) + " path " + std::to_string(static_cast<int>(path)));
      const Written other = writeChunks({&chunk}, path);
      expectSame(sequential, other);
      expectLinesPointAtSections(other);
      ASSERT_EQ(other.pairs.size(), static_cast<std::size_t>(count));
      EXPECT_EQ(other.pairs.back().queryNumber, count);
    }
  }
}

TEST(ConcurrentQueryOutput, SecondChunkContinuesNumbersAndLines) {
  const RecordSource first = makeQueries(12);
  const RecordSource second = makeQueries(20);
  const Written sequential = writeChunks({&first, &second}, QueryOutputPath::kSequential);
  const Written concurrent = writeChunks({&first, &second}, QueryOutputPath::kConcurrent);
  expectSame(sequential, concurrent);
  expectSame(sequential, writeChunks({&first, &second}, QueryOutputPath::kShares));
  expectLinesPointAtSections(concurrent);
  ASSERT_EQ(concurrent.pairs.size(), 32u);
  EXPECT_EQ(concurrent.pairs[12].queryNumber, 13);
  EXPECT_GT(concurrent.pairs[12].line, concurrent.pairs[11].line);
}

// Written behind the search, chunk after chunk: the same bytes, numbers
// and lines as each chunk written in turn, whichever path was asked.
TEST(QuerySectionsBehind, ChunksFollowOneAnotherAsWrittenInTurn) {
  const RecordSource first = makeQueries(12);
  const RecordSource second = makeQueries(300, 20000);
  const RecordSource third = makeQueries(9);
  const Written inTurn =
      writeChunks({&first, &second, &third}, QueryOutputPath::kSequential);
  for (const QueryOutputPath path :
       {QueryOutputPath::kAuto, QueryOutputPath::kSequential, QueryOutputPath::kConcurrent,
        QueryOutputPath::kShares}) {
    for (const bool lastBehind : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(path)) + (lastBehind ? " last behind" : ""));
      const Written behind = writeChunksBehind({&first, &second, &third}, path, lastBehind);
      expectSame(inTurn, behind);
      expectLinesPointAtSections(behind);
    }
  }
}

class FailingSource : public QuerySectionSource {
 public:
  int count() const override { return 3; }
  const QuerySectionRecord& query(int) const override { throw std::runtime_error("no query"); }
};

// What stops the writer reaches the thread that waits for it, once.
TEST(QuerySectionsBehind, AFailureIsThrownWhereTheWriterIsAwaited) {
  test::TempDir dir;
  COutfile outfile;
  CountedFile queries;
  ASSERT_TRUE(queries.open((dir / "queries").string(), "w", false));
  QuerySectionsBehind behind;
  std::unique_ptr<QuerySectionSource> source = std::make_unique<FailingSource>();
  ASSERT_TRUE(behind.start(outfile, queries, source, QueryOutputSettings{}));
  EXPECT_THROW(behind.wait(), std::runtime_error);
  EXPECT_NO_THROW(behind.wait());
  EXPECT_TRUE(queries.close());
}

// A chunk's other lines handed over after its sections run after them, in
// turn; one that fails stops none after it, and its failure comes once.
TEST(QuerySectionsBehind, WritesRunInTheOrderHandedOver) {
  QuerySectionsBehind behind;
  std::vector<int> order;
  for (int chunk = 0; chunk < 2; ++chunk) {
    for (int write = 0; write < 3; ++write) {
      ASSERT_TRUE(behind.add([&order, chunk, write] {
        order.push_back(10 * chunk + write);
        if (write == 1) throw std::runtime_error("disk full");
      }));
    }
    EXPECT_THROW(behind.wait(), std::runtime_error);
    EXPECT_NO_THROW(behind.wait());
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 10, 11, 12}));
}

// Ended once its last writes are handed over, the writer has done them all
// when end returns; a write handed over later still runs, on a thread of
// its own, and ending twice, or before any write, is harmless.
TEST(QuerySectionsBehind, EndDoesTheWritesInHandAndALaterWriteStillRuns) {
  QuerySectionsBehind unused;
  unused.end();
  QuerySectionsBehind behind;
  std::vector<int> order;
  for (int write = 0; write < 3; ++write) {
    ASSERT_TRUE(behind.add([&order, write] { order.push_back(write); }));
  }
  behind.end();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  behind.end();
  ASSERT_TRUE(behind.add([&order] { order.push_back(3); }));
  behind.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ConcurrentQueryOutput, SectionLargerThanASlotBuffer) {
  const RecordSource chunk = makeQueries(10, 20000);
  const Written sequential = writeChunks({&chunk}, QueryOutputPath::kSequential);
  const Written concurrent = writeChunks({&chunk}, QueryOutputPath::kConcurrent);
  ASSERT_GT(sequential.text.size(), ConcurrentQueryOutput::kSlotBufferSize);
  expectSame(sequential, concurrent);
  expectLinesPointAtSections(concurrent);
}

TEST(ConcurrentQueryOutput, PathChoice) {
  QueryPeakStore store;
  QueryOutputSettings settings;
  settings.path = QueryOutputPath::kSequential;
  EXPECT_FALSE(concurrentQueryOutputChosen(settings));
  settings.path = QueryOutputPath::kConcurrent;
  EXPECT_TRUE(concurrentQueryOutputChosen(settings));
  settings.peakStore = &store;  // peaks filed for Percolator: sequential only
  EXPECT_FALSE(concurrentQueryOutputChosen(settings));
  settings.path = QueryOutputPath::kAuto;
  EXPECT_FALSE(concurrentQueryOutputChosen(settings));
}

TEST(ConcurrentQueryOutput, CounterMismatchReports624AndKeepsTheText) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    const RecordSource chunk = makeQueries(6);
    const Written sequential = writeChunks({&chunk}, QueryOutputPath::kSequential);
    const Written skewed = writeChunks({&chunk}, QueryOutputPath::kConcurrent, {1, 0});
    expectSame(sequential, skewed);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // One report for each side of the formatted count.
  EXPECT_EQ(sandbox.timesLogged(624), 2);
  const std::string log = sandbox.errorLog();
  EXPECT_NE(log.find("(6 expected, 7 generated), outfile dispatch to parse"), std::string::npos)
      << log;
  EXPECT_NE(log.find("(7 expected, 6 generated), outfile parse to write"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace korvex
