/*
 * Tests the parallel reading of peak lists, from the ring that passes pointers between threads up
 * to whole parses. Generated text goes through the dispatch fixture at different thread counts,
 * and the chunk files, message numbers, message arguments and query index are compared. Blank
 * lines pad a text when it must be large enough for several threads, because the thread count
 * depends on size as well as on the option. Runs that share one fixture object must reset its
 * counts, lists or recorded messages first, or the earlier run would show in the next result.
 */
#include "nph_korvex/input/concurrent_parsing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "nph_korvex/input/query_array.h"
#include "peak_list_dispatch_fixture.h"
#include "support/test_data.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using ConcurrentParsing::LockFreeRing;

// Every producer's values come out exactly once, whoever takes them.
TEST(LockFreeRingTest, ManyProducersAndConsumersLoseAndDoubleNothing) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 20000;
  // Eight slots for 80000 values: the ring is reused about 10000 times over, so producers can meet
  // it full and consumers can meet it empty.
  LockFreeRing<int> ring(8);
  std::vector<int> values(kProducers * kPerProducer);
  // Each value equals its own index, so a consumer can tell from the value alone which counter to
  // raise. The vector must not grow later, since the ring holds pointers into it.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i);
  std::vector<std::atomic<int>> seen(values.size());
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    // p is captured by value because the loop changes it while earlier threads run. Producer 3
    // covers indexes 60000 to 79999, so no two producers offer the same element.
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        int* value = &values[static_cast<std::size_t>(p * kPerProducer + i)];
        while (!ring.tryEnqueue(value)) std::this_thread::yield();
      }
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      // The shared count ends the loop, not an empty ring: a failed dequeue may only mean that the
      // producers are behind.
      while (taken.load() < static_cast<int>(values.size())) {
        int* value = nullptr;
        if (!ring.tryDequeue(value)) {
          std::this_thread::yield();
          continue;
        }
        ++seen[static_cast<std::size_t>(*value)];
        ++taken;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int wrong = 0;
  for (const std::atomic<int>& count : seen) wrong += count.load() != 1 ? 1 : 0;
  EXPECT_EQ(wrong, 0);
  // A value delivered twice could bring the count to 80000 with another still queued, so the ring
  // must also be empty at the end.
  int* rest = nullptr;
  EXPECT_FALSE(ring.tryDequeue(rest));
}

TEST(LockFreeRingTest, FullAndEmptyAndNoCapacity) {
  LockFreeRing<int> ring(2);
  int a = 1;
  int b = 2;
  int* out = nullptr;
  EXPECT_FALSE(ring.tryDequeue(out));
  EXPECT_TRUE(ring.tryEnqueue(&a));
  EXPECT_TRUE(ring.tryEnqueue(&b));
  // With capacity 2 the third pointer is refused and the first two stay queued; the next dequeue
  // gives &a, the oldest.
  EXPECT_FALSE(ring.tryEnqueue(&a));
  ASSERT_TRUE(ring.tryDequeue(out));
  EXPECT_EQ(out, &a);
  EXPECT_THROW(LockFreeRing<int>(0), std::invalid_argument);
}

// A generic file of count spectra, some sharing their first mass so that
// the sort must fall back on peak count and item number.
std::string spectra(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Masses repeat every 37 items and peak counts every 3. Items 0 and 37 share 400.25 but have
    // one and two peaks; items 0 and 111 agree in both, which leaves only the item number to order
    // them.
    text += "BEGIN IONS\nTITLE=s" + std::to_string(i) + "\nPEPMASS=" +
            std::to_string(400 + (i % 37)) + ".25\nCHARGE=2+\n";
    for (int p = 0; p <= i % 3; ++p) text += std::to_string(150 + p * 10) + " 5\n";
    text += "END IONS\n";
    // Adds a single-line query after items 0, 50, 100 and so on, so spectra(200) holds 204 queries
    // and spectra(3) holds 4.
    if (i % 50 == 0) text += "1000.5 FROM(500.75,2+) TITLE(single" + std::to_string(i) + ")\n";
  }
  return text;
}

// text padded with blank lines to a size read with (at least) four threads.
std::string threaded(std::string text) {
  // Three whole minimums give 3 + 1 = 4 threads where the option allows it. The blank lines add no
  // queries.
  text.append(3 * ConcurrentParsing::kThreadedReadingMinimum, '\n');
  return text;
}

TEST(ParsingThreadsFor, OneMorePerQuarterMegabyteUpToTheConfiguredCount) {
  constexpr std::size_t kQuarter = ConcurrentParsing::kThreadedReadingMinimum;
  // The expected count is bytes / kQuarter + 1, held between 1 and the configured number: 2 *
  // kQuarter - 1 bytes give 2, 7333711 bytes stop at 8 or 3, and a configured 0 still gives 1.
  const struct {
    std::size_t bytes;
    int configured;
    int threads;
  } kCases[] = {{0, 8, 1},           {kQuarter - 1, 8, 1}, {kQuarter, 8, 2},
                {2 * kQuarter - 1, 8, 2}, {973000, 8, 4},    {7333711, 8, 8},
                {7333711, 3, 3},     {7333711, 1, 1},      {7333711, 0, 1}};
  for (const auto& c : kCases) {
    EXPECT_EQ(ConcurrentParsing::parsingThreadsFor(c.bytes, c.configured), c.threads)
        << c.bytes << " bytes, " << c.configured << " configured";
  }
}

class ConcurrentParsingTest : public test::PeakListDispatchFixture {
 protected:
  ConcurrentParsingTest() {
    search.peakListFormat = kFormatGeneric;
    // The size limit is far above these texts, so the limit of 50 queries decides where a chunk
    // ends.
    options.splitNumberOfQueries = 50;
    options.splitDataFileSize = 10000000;
  }

  // The chunk files' contents after a whole hand-over with threads threads.
  std::vector<std::string> chunksWith(int threads, const std::string& text) {
    options.inputFileParsingThreads = threads;
    // Tests call this twice on the same form, so the count, file names and index of the previous
    // run have to go before the next one.
    form.queryCount = 0;
    form.inputFiles.clear();
    dispatch.queryIndex.clear();
    EXPECT_TRUE(form.openTempFile("w+b", false));
    std::fwrite(text.data(), 1, text.size(), form.tempFile);
    UploadParsingHost host;
    std::vector<std::uint64_t> offsets;
    EXPECT_TRUE(dispatch.ParseUploadFile(host, offsets, 0));
    std::vector<std::string> chunks;
    for (const std::string& name : form.inputFiles) chunks.push_back(test::readFile(name));
    return chunks;
  }
};

TEST_F(ConcurrentParsingTest, OneAndFourThreadsWriteTheSameChunks) {
  const std::string text = threaded(spectra(200));
  const std::vector<std::string> one = chunksWith(1, text);
  const std::vector<std::string> four = chunksWith(4, text);
  EXPECT_TRUE(recorder.messages.empty());
  // 204 queries at 50 to a chunk make four full chunks and a fifth with 4.
  ASSERT_EQ(one.size(), 5u);
  EXPECT_EQ(one, four);
  EXPECT_EQ(holder.queryCount, 204);
}

TEST_F(ConcurrentParsingTest, SmallTextOnTheCallingThreadWritesWhatThreadsWrite) {
  const std::string text = spectra(200);
  const std::vector<std::string> threads = chunksWith(4, threaded(text));
  // Four threads are configured here too, but the unpadded text is below the minimum, so it is
  // parsed on the calling thread.
  const std::vector<std::string> calling = chunksWith(4, text);
  EXPECT_TRUE(recorder.messages.empty());
  ASSERT_EQ(calling.size(), 5u);
  EXPECT_EQ(calling, threads);
}

TEST_F(ConcurrentParsingTest, OverlongBlockIs31AndTheNextBlocksAreRead) {
  std::string text = "BEGIN IONS\nPEPMASS=500.3\n";
  while (text.size() <= kMaxGenericBlockLength) text += "200.123456 10.5\n";
  text += "END IONS\n" + spectra(3);
  options.inputFileParsingThreads = 4;
  ASSERT_TRUE(parse(text));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{31});
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"10000", "1"}));
  // Three blocks and the single-line query after item 0; the overlong block is not counted.
  EXPECT_EQ(form.queryCount, 4);
  // The dropped block used up item number 0.
  for (const QueryIndexEntry& entry : dispatch.queryIndex) EXPECT_GE(entry.number, 1);
}

TEST_F(ConcurrentParsingTest, FileEndingInsideABlockIs112) {
  EXPECT_FALSE(parse(spectra(5) + "BEGIN IONS\nPEPMASS=500.3\n200 10\n"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{112});
}

// Read as a block, the line would wait for its END IONS (112).
TEST_F(ConcurrentParsingTest, BeginIonsWithAParenthesisIsASingleLineQuery) {
  EXPECT_FALSE(parse("BEGIN IONS TITLE(x)\n"));
  // Message 88 instead of 112 shows that the line was taken as a complete query.
  EXPECT_EQ(recorder.numbers(), std::vector<int>{88});
}

TEST_F(ConcurrentParsingTest, AStoppingMessageInAThreadEndsTheRun) {
  options.inputFileParsingThreads = 3;
  // The middle block has no PEPMASS, which is message 91. Good spectra stand on both sides, so one
  // message is expected however the threads share the work.
  EXPECT_FALSE(
      parse(threaded(spectra(50) + "BEGIN IONS\nTITLE=x\n200 10\nEND IONS\n" + spectra(50))));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{91});
  // A stopped run must leave the shared reporter with its exit on fatal messages switched on.
  EXPECT_TRUE(tessolin::errorReporter().exitOnFatalEnabled());
}

// The parsing threads write each other's lines: the query limit stops the
// run once, at the limit, whichever thread was writing.
TEST_F(ConcurrentParsingTest, TooManyQueriesStopTheRunOnceWhicheverThreadWrites) {
  options.inputFileParsingThreads = 4;
  options.maxQueries = 100;
  // 400 blocks and 8 single lines offer 408 queries. Count and index must both stop at exactly
  // 100, with nothing added by a thread that was still running.
  EXPECT_FALSE(parse(threaded(spectra(400))));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{111});
  EXPECT_EQ(form.queryCount, 100);
  EXPECT_EQ(dispatch.queryIndex.size(), 100u);
  EXPECT_TRUE(tessolin::errorReporter().exitOnFatalEnabled());
}

// What the cutting reports, after enough lines to be cut by several
// threads in several ranges, is what one cut on the calling thread reports:
// the same messages with the same line numbers.
TEST_F(ConcurrentParsingTest, TheCuttingsMessagesAreThoseOfOneCutOnTheCallingThread) {
  std::string overlong = "BEGIN IONS\nPEPMASS=500.3\n";
  while (overlong.size() <= kMaxGenericBlockLength) overlong += "200.123456 10.5\n";
  overlong += "END IONS\n";
  const std::string head = spectra(4000);
  // Above the minimum, at least two threads are used when four are configured; otherwise both runs
  // below would be the same one.
  ASSERT_GT(head.size(), ConcurrentParsing::kThreadedReadingMinimum);
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> numbers;
  };
  const Case cases[] = {
      {"ends inside a block", head + "BEGIN IONS\nPEPMASS=500.3\n200 10\n", {112}},
      {"an overlong block", head + overlong + spectra(20), {31}},
      {"a line too long", head + "200 " + std::string(kMaxPeakListLineLength, '1') + "\n" +
                              spectra(5), {60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> args;
    for (const int threads : {4, 1}) {
      options.inputFileParsingThreads = threads;
      form.queryCount = 0;
      recorder.messages.clear();
      // The result is ignored because it differs by case: an overlong block lets the parse go on,
      // while a file ending inside a block fails it.
      parse(c.text);
      EXPECT_EQ(recorder.numbers(), c.numbers) << threads << " threads";
      // Without a message there is no element 0 to read; the size check after the loop then fails
      // instead.
      if (!recorder.messages.empty()) args.push_back(recorder.messages[0].args);
    }
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], args[1]);
  }
}

// Items reach the parsing threads in batches: dropped and failing items on
// either side of a batch's edge, or filling a whole batch, change neither
// the item numbers, nor the chunks, nor the messages and their order.
TEST_F(ConcurrentParsingTest, DroppedAndFailingItemsAtTheEdgesOfBatches) {
  constexpr int kBatch = ConcurrentParsing::kItemsPerBlock;
  // Three full batches and a part of a fourth, so there are edges between batches and a last batch
  // that is not full.
  constexpr int kItems = 3 * kBatch + 5;
  std::string overlong = "BEGIN IONS\nPEPMASS=500.3\n";
  while (overlong.size() <= kMaxGenericBlockLength) overlong += "200.123456 10.5\n";
  overlong += "END IONS\n";
  struct Case {
    const char* name;
    std::vector<int> dropped;  // item numbers
    int failing;               // an item without its precursor mass (91); -1: none
  };
  std::vector<int> wholeBatch;
  // Takes in the whole second batch and one neighbour on each side, kBatch + 2 items in all.
  for (int i = kBatch - 1; i <= 2 * kBatch; ++i) wholeBatch.push_back(i);
  const Case cases[] = {
      {"the first item dropped", {0}, -1},
      {"a batch's last item dropped", {kBatch - 1}, -1},
      {"the next batch's first item dropped", {kBatch}, -1},
      {"more than a batch dropped", wholeBatch, -1},
      {"the last item dropped", {kItems - 1}, -1},
      {"a batch's last item failing", {}, kBatch - 1},
      {"the next batch's first item failing", {}, kBatch},
      {"a dropped item, then a failing one", {kBatch + 1}, kBatch + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    // One message 31 for each dropped item. The 91 is appended later, which fits the mixed case
    // because its dropped item comes before the failing one.
    std::vector<int> expectedMessages(c.dropped.size(), 31);
    std::vector<std::int32_t> written;
    for (int i = 0; i < kItems; ++i) {
      if (std::find(c.dropped.begin(), c.dropped.end(), i) != c.dropped.end()) {
        text += overlong;
      } else if (i == c.failing) {
        text += "BEGIN IONS\nTITLE=x\n200 10\nEND IONS\n";
      } else {
        text += "BEGIN IONS\nTITLE=s" + std::to_string(i) + "\nPEPMASS=" +
                std::to_string(400 + i % 5) + ".25\nCHARGE=2+\n200 5\nEND IONS\n";
        written.push_back(i);
      }
    }
    text = threaded(text);
    // A failing item stops the run, so these cases check only the messages and the reporter, and
    // skip the comparison of chunks.
    if (c.failing >= 0) {
      expectedMessages.push_back(91);
      options.inputFileParsingThreads = 4;
      recorder.messages.clear();
      EXPECT_FALSE(parse(text));
      EXPECT_EQ(recorder.numbers(), expectedMessages);
      EXPECT_TRUE(tessolin::errorReporter().exitOnFatalEnabled());
      continue;
    }
    std::vector<std::vector<std::string>> messageArgs[2];
    std::vector<std::string> chunks[2];
    for (const int threads : {1, 4}) {
      recorder.messages.clear();
      // threads / 4 turns the thread counts 1 and 4 into the array indexes 0 and 1.
      chunks[threads / 4] = chunksWith(threads, text);
      EXPECT_EQ(recorder.numbers(), expectedMessages) << threads << " threads";
      for (const auto& message : recorder.messages) messageArgs[threads / 4].push_back(message.args);
    }
    EXPECT_EQ(chunks[1], chunks[0]);
    EXPECT_EQ(messageArgs[1], messageArgs[0]);
    // The index, before the chunks are cut, holds each line's item number.
    form.queryCount = 0;
    dispatch.queryIndex.clear();
    ASSERT_TRUE(parse(text));
    std::vector<std::int32_t> numbers;
    for (const QueryIndexEntry& entry : dispatch.queryIndex) numbers.push_back(entry.sourceNumber);
    // Sorting leaves the order of the index out of the comparison: only the set of item numbers
    // matters, with gaps where items were dropped.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, written);
  }
}

TEST_F(ConcurrentParsingTest, InstrumentsOfEveryThreadAreCollectedOnce) {
  options.inputFileParsingThreads = 2;
  form.collectInstruments = true;
  data.instrumentNames.clear();
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text += "BEGIN IONS\nPEPMASS=500.3\nINSTRUMENT=" + std::string(i % 2 ? "ESI-TRAP" : "MALDI-TOF-TOF") +
            "\n200 10\nEND IONS\n";
  }
  ASSERT_TRUE(parse(threaded(text)));
  std::vector<std::string> names = data.instrumentNames;
  // Which thread adds its name first is not fixed, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ESI-TRAP", "MALDI-TOF-TOF"}));
}

using ConcurrentParsingDeathTest = ConcurrentParsingTest;

// With the engine's own report, a fatal message in a parsing thread ends
// the process with that message's exit code once every thread is joined.
TEST_F(ConcurrentParsingDeathTest, FatalMessageInAThreadEndsTheProcessWithItsCode) {
  // This style runs the test binary afresh for the child instead of only forking, which matters
  // when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string text =
      threaded(spectra(20) + "BEGIN IONS\nTITLE=x\n200 10\nEND IONS\n" + spectra(20));
  // If parse returned, the child would leave with code 0 through _Exit instead of the code for
  // message 91.
  EXPECT_EXIT(
      {
        setSearchMessageSink(nullptr);
        parse(text);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(tessolin::CErrorReporter::exitCodeFor(91)), "");
}

}  // namespace
}  // namespace korvex
