/*
 * Checks that readFastaTitles, given several readers, returns the titles that a single iterator
 * yields for the same entries in the same order. The fixture compiles a generated database, and
 * each test passes an open first iterator, a callback that opens further ones, the entries and a
 * number of readers. Where whole lists are compared, the expected titles come from a separate
 * iterator walked by inTurn. The remaining cases make the callback fail or ask for an entry the
 * database does not hold.
 */
#include "nph_korvex/process/description_iterators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tessolin/seqdb/compiled_database.h"
#include "tessolin/seqdb/seq_iterator.h"

namespace korvex {
namespace {

using tessolin::CSeqIterator;

constexpr int kTitleReaderFlags = CSeqIterator::kReadResidues | CSeqIterator::kReadTitles |
                       CSeqIterator::kReadFastaTitle | CSeqIterator::kSequential;
constexpr int kTitleReaderJob = 41;
constexpr int kTitledEntries = 300;

// Entries whose titles differ in length and text, so that a title read for
// the wrong entry or cut short shows.
std::string titledEntriesFasta() {
  std::string fasta;
  for (int i = 0; i < kTitledEntries; ++i) {
    // Gives i % period copies of c, so the lengths cycle: entry 12 gets five x in its title and
    // two G in its sequence, and entry 0 gets none of either.
    const auto run = [i](int period, char c) {
      return std::string(static_cast<std::size_t>(i % period), c);
    };
    fasta += ">P" + std::to_string(i) + " protein " + run(7, 'x') + " number " +
             std::to_string(i * 31) + "\nMKRAEDLK" + run(5, 'G') + "PEPTIDER\n";
  }
  return fasta;
}

class FastaTitlesTest : public ::testing::Test {
 protected:
  std::unique_ptr<CSeqIterator> openIterator(std::int32_t& counter) {
    auto it = std::make_unique<CSeqIterator>();
    it->open(0, 0, &db.record(), 0, nullptr, nullptr, kTitleReaderFlags, false, 0, kTitleReaderJob, nullptr, nullptr,
             &counter, nullptr, 0, nullptr, -1, nullptr);
    return it;
  }
  // What one iterator reads, entry after entry.
  std::vector<std::string> inTurn(const std::vector<EntryInFrame>& entries) {
    // A counter and iterator of its own, so the reference reading shares no position with the
    // iterators under test.
    std::int32_t counter = -1;
    const auto it = openIterator(counter);
    std::vector<std::string> titles;
    for (const EntryInFrame& e : entries) {
      it->gotoEntry(e.entry, e.frame, nullptr);
      titles.push_back(it->getFastaTitle());
    }
    return titles;
  }
  static std::vector<EntryInFrame> everyNth(int count, int step) {
    std::vector<EntryInFrame> entries;
    // The modulo keeps each index inside the database: a step of 7 gives 0, 7, 14 and so on, and
    // would wrap to 1 after 294.
    for (int i = 0; i < count; ++i) entries.push_back({(i * step) % kTitledEntries, 0});
    return entries;
  }

  test::CompiledDatabase db{{.fasta = titledEntriesFasta()}};
  // Held by the fixture so that it outlives the first iterators, which are opened with its
  // address.
  std::int32_t m_firstCounter = -1;
};

TEST_F(FastaTitlesTest, SharesReadWhatOneIteratorReadsInTurn) {
  struct Case {
    int entries;
    int step;
    std::size_t readers;
  };
  // More readers than entries or shares, one reader, a few, and shares of
  // unequal size.
  for (const Case c : {Case{0, 1, 8}, Case{3, 1, 8}, Case{40, 7, 64}, Case{100, 1, 1},
                       Case{100, 3, 3}, Case{kTitledEntries, 1, 8}, Case{257, 1, 5}}) {
    SCOPED_TRACE(testing::Message() << c.entries << " entries, " << c.readers << " readers");
    const std::vector<EntryInFrame> entries = everyNth(c.entries, c.step);
    const auto first = openIterator(m_firstCounter);
    // Atomic so that the count holds even when the callback runs on several threads at once.
    std::atomic<int> opened{0};
    const std::vector<std::string> titles = readFastaTitles(
        *first,
        [&](std::int32_t& counter) {
          ++opened;
          return openIterator(counter);
        },
        entries, c.readers);
    const std::vector<std::string> expected = inTurn(entries);
    EXPECT_EQ(titles, expected);
    // A reader of its own only for a share of several dozen titles.
    EXPECT_LE(static_cast<std::size_t>(opened.load()) * kEntriesPerTitleReader,
              entries.size());
    // Two lists of blank titles would also compare equal, so one title is checked for real text;
    // the case with no entries has no last title to look at.
    if (!expected.empty()) {
      EXPECT_NE(expected.back().find("protein"), std::string::npos);
    }
  }
}

TEST_F(FastaTitlesTest, AShareWhoseReaderCannotOpenIsReadByTheFirst) {
  const std::vector<EntryInFrame> entries = everyNth(kTitledEntries, 1);
  const std::vector<std::string> expected = inTurn(entries);
  // No reader at all, a reader that is not open, and every other one
  // refused.
  for (const int refusal : {0, 1, 2}) {
    SCOPED_TRACE(refusal);
    const auto first = openIterator(m_firstCounter);
    std::atomic<int> calls{0};
    const std::vector<std::string> titles = readFastaTitles(
        *first,
        [&](std::int32_t& counter) -> std::unique_ptr<CSeqIterator> {
          const int call = calls++;
          if (refusal == 0) return nullptr;
          // Not null, but never opened: a check for null alone would not catch this one.
          if (refusal == 1) return std::make_unique<CSeqIterator>();
          // Calls count from 0, so the first, third and fifth are refused while those between get
          // a working iterator.
          return call % 2 == 0 ? nullptr : openIterator(counter);
        },
        entries, 8);
    EXPECT_EQ(titles, expected);
  }
}

TEST_F(FastaTitlesTest, AnEntryThatCannotBeReadHasNoTitleRatherThanTheOneBefore) {
  const auto first = openIterator(m_firstCounter);
  // Entries run from 0 to 299, so 310 does not exist; it stands between two readable ones to show
  // a title carried over from entry 5.
  const std::vector<EntryInFrame> entries{{5, 0}, {kTitledEntries + 10, 0}, {6, 0}};
  const std::vector<std::string> titles = readFastaTitles(
      *first, [&](std::int32_t& counter) { return openIterator(counter); }, entries, 8);
  ASSERT_EQ(titles.size(), 3u);
  // The space after the number keeps P50 to P59 from matching.
  EXPECT_NE(titles[0].find("P5 "), std::string::npos);
  EXPECT_EQ(titles[1], "");
  EXPECT_NE(titles[2].find("P6 "), std::string::npos);
}

}  // namespace
}  // namespace korvex
