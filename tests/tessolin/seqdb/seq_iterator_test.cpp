/*
 * Checks the iterator that walks through the entries of a compiled database, reading from files or
 * through mapped views. Each test compiles a small FASTA text, opens one or more iterators on its
 * record and compares entries, frames, counts or decoys with values worked out by hand. Iterators
 * that search together share a counter from which they take entry numbers, and Reader wraps one
 * iterator with a counter of its own. open already stands on the first entry, so the loops test
 * isAtEnd or use the entry before they call next. Cases that end the process run in a sandbox.
 */
#include "tessolin/seqdb/seq_iterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/seqdb/compiled_database.h"
#include "tessolin/seqdb/taxonomy_selection.h"

namespace tessolin {
namespace {

using korvex::test::CompiledDatabase;
using korvex::test::CompiledDatabaseSpec;

constexpr int kSearchFlags = 0x4B;  // frame length, taxonomy, titles, residues
constexpr int kIteratorJob = 77;
const int kThreaded = 1;  // its address marks a counter shared by threads

// Holds what the compiler has to cope with: CRLF line ends, lower case, blanks, digits, '*', an
// empty line and a last line without a line end. P1 comes out as MKVLRACD, and the four entries
// have 8 + 3 + 10 + 1 = 22 residues.
const char* const kProteins =
    ">P1 first protein\r\n"
    "mkv lr*\r\n"
    "12 ACD\r\n"
    ">P2 second\n"
    "WWW\n"
    "\n"
    ">P3 third\n"
    "GGGGGGGGGG\n"
    ">P4\n"
    "A";

struct Entry {
  int number = -1;
  std::string residues;
  std::vector<std::string> titles;
  std::string fastaTitle;
  bool operator==(const Entry&) const = default;
};

// An iterator on db that owns its counter, as one search thread's.
class Reader {
 public:
  // Without a shared iterator the reader names its own as the first of the database. The iterator
  // is given the addresses of m_it and m_counter, so a Reader must stay where it was built.
  Reader(CONTROL_FILE_DB& db, int flags, CSeqIterator* shared = nullptr, int frameMask = 0,
         int lastEntry = -1, const std::vector<std::string>* accessions = nullptr,
         bool decoy = false, int decoyType = 0, const TaxonomyChoice* choice = nullptr) {
    m_it.open(0, 0, &db, 0, nullptr, choice, flags, decoy, decoyType, kIteratorJob,
              shared != nullptr ? shared : &m_it, &kThreaded, &m_counter, nullptr, frameMask,
              nullptr, lastEntry, accessions);
  }
  CSeqIterator& it() { return m_it; }

  std::vector<Entry> readAll(const std::vector<std::string>* accessions = nullptr) {
    std::vector<Entry> entries;
    // The loop below uses an entry before it calls next, so an iterator that found nothing must be
    // caught here.
    if (m_it.isAtEnd()) return entries;
    do {
      // Number -1 stays on the current entry, which keeps the iteration in the order that next
      // gives.
      m_it.gotoEntry(-1, 0, nullptr);
      Entry e;
      e.number = m_it.getEntryNumber();
      e.residues = m_it.getResidues();
      m_it.getTitles(e.titles);
      e.fastaTitle = m_it.getFastaTitle();
      entries.push_back(e);
    } while (m_it.next(accessions));
    return entries;
  }

 private:
  // Holds the last entry number taken, so -1 makes entry 0 the first. Declared before the
  // iterator, it also outlives it.
  std::int32_t m_counter = -1;
  CSeqIterator m_it;
};

class SeqIteratorTest : public ::testing::Test {
 protected:
  // Both the factory and the selection belong to the whole process. A factory left behind would
  // reach the next test, and the one set below refers to a local variable of its test.
  void TearDown() override {
    setTaxonomyIndexFactory(nullptr);
    processTaxonomySelection().clear();
  }
};

TEST_F(SeqIteratorTest, ReadAndMappedModesYieldTheSameEntries) {
  const std::vector<Entry> expected = {
      {0, "MKVLRACD", {"P1"}, ">P1 first protein"},
      {1, "WWW", {"P2"}, ">P2 second"},
      {2, "GGGGGGGGGG", {"P3"}, ">P3 third"},
      {3, "A", {"P4"}, ">P4"},
  };
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    CompiledDatabase db({.fasta = kProteins, .mapped = mapped});
    Reader reader(db.record(), kSearchFlags | CSeqIterator::kReadFastaTitle);
    EXPECT_EQ(reader.it().getAccessMode(), mapped ? CSeqIterator::kMapped : CSeqIterator::kRead);
    EXPECT_EQ(reader.readAll(), expected);
    EXPECT_EQ(reader.it().getEntriesRead(), 4);
    EXPECT_EQ(reader.it().getEntriesSelected(), 4);
    EXPECT_EQ(reader.it().getResiduesSearched(), 22);
    // By number, backwards.
    for (int n = 3; n >= 0; --n) {
      // Going backwards shows that gotoEntry finds an entry by its number and does not rely on the
      // one read before.
      ASSERT_TRUE(reader.it().gotoEntry(n, 0, nullptr));
      EXPECT_EQ(reader.it().getResidues(), expected[n].residues);
      EXPECT_EQ(reader.it().getFastaTitle(), expected[n].fastaTitle);
    }
  }
}

TEST_F(SeqIteratorTest, LastEntryIsReadAndTheNextEndsTheIteration) {
  CompiledDatabase db({.fasta = kProteins});
  // The last entry is inclusive: 2 yields the entries 0, 1 and 2. After that next keeps returning
  // false.
  Reader reader(db.record(), kSearchFlags, nullptr, 0, 2);
  const auto entries = reader.readAll();
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries.back().number, 2);
  EXPECT_TRUE(reader.it().isAtEnd());
  EXPECT_FALSE(reader.it().next(nullptr));
}

TEST_F(SeqIteratorTest, WithoutSharedCounterOrSequentialFlagNothingIsRead) {
  CompiledDatabase db({.fasta = kProteins});
  CSeqIterator it;
  std::int32_t counter = -1;
  // The null after the iterator replaces the address of kThreaded. Without it and without
  // kSequential the iterator is at its end at once; with kSequential, open takes entry 0 and moves
  // the counter from -1 to 0.
  it.open(0, 0, &db.record(), 0, nullptr, nullptr, kSearchFlags, false, 0, kIteratorJob, &it,
          nullptr, &counter, nullptr, 0, nullptr, -1, nullptr);
  EXPECT_TRUE(it.isAtEnd());
  it.open(0, 0, &db.record(), 0, nullptr, nullptr, kSearchFlags | CSeqIterator::kSequential, false,
          0, kIteratorJob, &it, nullptr, &counter, nullptr, 0, nullptr, -1, nullptr);
  EXPECT_FALSE(it.isAtEnd());
  EXPECT_EQ(counter, 0);
}

TEST_F(SeqIteratorTest, UnsetLastEntryIsReported) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    CompiledDatabase db({.fasta = kProteins});
    db.record().lastNodeEntry = -1;
    Reader reader(db.record(), kSearchFlags);
    // Reached only if the message did not end the process.
    ADD_FAILURE() << "message 344 is fatal";
  });
  EXPECT_EQ(outcome.exitCode, CErrorReporter::exitCodeFor(344)) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(344), 1);
}

// Threads take runs of entries from the counter: every entry of the range
// (the whole database, or a part from a counter's start to a last entry as a
// cluster worker searches it) is searched once, none outside it.
TEST_F(SeqIteratorTest, FourThreadsOnOneCounterSeeEachEntryOnce) {
  std::string fasta;
  for (int i = 0; i < 3000; ++i) fasta += ">E" + std::to_string(i) + "\n" + std::string(1 + i % 50, 'K') + "\n";
  // counterStart is the number before the first entry to search: {999, 2100} covers 1000 to 2100,
  // which is 1101 entries, and {2990, -1} covers 2991 to 2999.
  struct Range {
    std::int32_t counterStart;
    int lastEntry;
  };
  for (const bool mapped : {false, true}) {
    CompiledDatabase db({.fasta = fasta, .mapped = mapped});
    for (const Range range : {Range{-1, -1}, Range{999, 2100}, Range{2990, -1}}) {
      std::int32_t counter = range.counterStart;
      // All four are opened here, one after another, before any thread starts, and all are given
      // the first as the shared one.
      CSeqIterator iterators[4];
      for (int t = 0; t < 4; ++t) {
        iterators[t].open(t, 0, &db.record(), 0, nullptr, nullptr, kSearchFlags, false, 0,
                          kIteratorJob, &iterators[0], &kThreaded, &counter, nullptr, 0, nullptr,
                          range.lastEntry, nullptr);
      }
      std::vector<int> seen[4];
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          CSeqIterator& it = iterators[t];
          // A thread may get nothing, for instance when the range holds only nine entries and the
          // others have taken them.
          if (it.isAtEnd()) return;
          do {
            const int n = it.getEntryNumber();
            // Entry n was written with 1 + n % 50 letters K. An entry with the wrong data is not
            // recorded and so turns up as missing below. Each thread writes only its own vector,
            // so no lock is needed.
            if (it.getFrameLength() == 1 + n % 50 && it.getResidues()[0] == 'K') seen[t].push_back(n);
          } while (it.next(nullptr));
        });
      }
      for (auto& thread : threads) thread.join();
      std::vector<int> all;
      std::int64_t residues = 0;
      for (int t = 0; t < 4; ++t) {
        all.insert(all.end(), seen[t].begin(), seen[t].end());
        residues += iterators[t].getResiduesSearched();
      }
      std::sort(all.begin(), all.end());
      const int first = range.counterStart + 1;
      const int last = range.lastEntry != -1 ? range.lastEntry : 2999;
      // The right number of entries, together with an unbroken run after sorting, rules out both
      // gaps and duplicates.
      ASSERT_EQ(all.size(), static_cast<std::size_t>(last - first + 1)) << first << ".." << last;
      for (int i = first; i <= last; ++i) ASSERT_EQ(all[static_cast<std::size_t>(i - first)], i);
      if (range.counterStart == -1 && range.lastEntry == -1) {
        // Each iterator counts only its own share, so the sum must give the whole database: 60
        // rounds of 1 + 2 + ... + 50 = 1275, or 76500 residues.
        EXPECT_EQ(residues, db.result().residues);
      }
    }
  }
}

TEST_F(SeqIteratorTest, KindThreeAccessionsNeverAccept) {
  CompiledDatabase db({.fasta = kProteins});
  // a00: "P1\0" + 5 bytes, then "P2\0": P2's kind byte is at 8 + 3.
  const unsigned char kind = kTitleKindNeverCompared;
  korvex::test::patchFile(db.file("a00"), 11, &kind, 1);
  const std::vector<std::string> accessions = {"P1", "P2", "P4"};
  Reader reader(db.record(), kSearchFlags, nullptr, 0, -1, &accessions);
  std::vector<bool> accepted;
  do {
    accepted.push_back(reader.it().isAccessionAccepted());
  } while (reader.it().next(&accessions));
  // P2 is listed but refused because of its kind, P3 because it is not listed. next still stops at
  // both, so a caller with an accession list has to ask isAccessionAccepted for each entry.
  EXPECT_EQ(accepted, (std::vector<bool>{true, false, false, true}));
}

// The entries an accession list leaves out are passed over unsearched: the
// counts a results file reports hold only the listed ones.
TEST_F(SeqIteratorTest, AnAccessionListCountsOnlyTheEntriesItAccepts) {
  CompiledDatabase db({.fasta = kProteins});
  const std::vector<std::string> accessions = {"P2", "P4"};
  Reader reader(db.record(), kSearchFlags, nullptr, 0, -1, &accessions);
  while (reader.it().next(&accessions)) {
  }
  EXPECT_EQ(reader.it().getEntriesRead(), 2);
  EXPECT_EQ(reader.it().getEntriesSelected(), 2);
  EXPECT_EQ(reader.it().getResiduesSearched(), 3 + 1);  // WWW and A
}

TEST_F(SeqIteratorTest, ReferenceTextEndsAtItsEntrysEnd) {
  // Three ways for an entry's text to end: at a line "//", which is not part of it, at the next
  // line that matches the rule, and, in the third case, only at a matching line after other text,
  // as AC P1b directly below AC P1 still belongs to the first entry.
  const struct {
    const char* text;
    const char* rule;
    const char* expected;
  } kCases[] = {
      {"ID   P1\nDE   first\n//\nID   P2\n", "ID   \\([^ ]*\\)", "ID   P1\nDE   first\n"},
      {">P1 x\nAAA\n>P2 y\nCCC\n", ">\\([^ ]*\\)", ">P1 x\nAAA\n"},
      {"AC P1\nAC P1b\nDE first\nAC P2\n", "AC \\(.*\\)", "AC P1\nAC P1b\nDE first\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    CompiledDatabase db({.fasta = kProteins});
    const auto reference = db.directory() / "TestDB_1.ref";
    korvex::test::writeFile(reference, c.text);
    // The path and the flag must be in the record before the reader opens it.
    setFieldText(db.record().rawEntryPath, reference.string());
    db.record().rawEntryAvailable = 1;
    const auto rule = korvex::test::makeRule(c.rule);
    Reader reader(db.record(), kSearchFlags | CSeqIterator::kReadReference);
    ASSERT_TRUE(reader.it().gotoEntry(0, 0, rule.get()));
    EXPECT_EQ(reader.it().getReferenceText(), c.expected);
  }
}

TEST_F(SeqIteratorTest, NucleicAcidFramesFollowTheMask) {
  CompiledDatabase db({.fasta = ">N1\nACGTACGTAC\n>N2\nttttttttuu\n", .type = 1});
  const struct {
    int mask;
    std::vector<std::pair<int, int>> frames;  // (entry, frame)
  } kCases[] = {
      {0b000111, {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}}},
      {0b111000, {{0, 4}, {0, 5}, {0, 6}, {1, 4}, {1, 5}, {1, 6}}},
      {0b000101, {{0, 1}, {0, 3}, {1, 1}, {1, 3}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mask);
    Reader reader(db.record(), kSearchFlags, nullptr, c.mask);
    EXPECT_EQ(reader.it().getResidueMode(), CSeqIterator::kNucleicAcid);
    std::vector<std::pair<int, int>> frames;
    std::vector<int> lengths;
    do {
      frames.emplace_back(reader.it().getEntryNumber(), reader.it().getFrame());
      lengths.push_back(reader.it().getFrameLength());
      EXPECT_EQ(reader.it().getRawLength(), 10);
    } while (reader.it().next(nullptr));
    EXPECT_EQ(frames, c.frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Ten bases give (10 - 0) / 3 = 3, (10 - 1) / 3 = 3 and (10 - 2) / 3 = 2 whole codons for
      // the three starting points, the same for the frames 4 to 6. The raw length stays 10
      // throughout.
      EXPECT_EQ(lengths[i], (frames[i].second - 1) % 3 == 2 ? 2 : 3);
    }
  }
  // Packed residues: ACGTACGTAC and TTTTTTTTUU.
  Reader reader(db.record(), kSearchFlags, nullptr, 1);
  // Two bases share a byte, the first in the low half: A is 3 and C is 2, which gives 0x23.
  EXPECT_EQ(static_cast<unsigned char>(reader.it().getResidues()[0]), 0x23);
  reader.it().next(nullptr);
  // The fifth byte holds the two U, stored as 1 just like T. Ten bases fill five bytes, and a NUL
  // follows.
  EXPECT_EQ(static_cast<unsigned char>(reader.it().getResidues()[4]), 0x11);
  EXPECT_EQ(reader.it().getResidues()[5], '\0');
}

// The taxonomy index as a double: a fixed selection and residue count.
class FixedTaxonomyIndex : public TaxonomyIndex {
 public:
  bool openTaxonomyIndex(const TaxonomyChoice*, std::vector<bool>& selection) override {
    // Leaves out entry 1, P2.
    selection = {true, false, true, true};
    return true;
  }
  // The entries selected really have 8 + 10 + 1 = 19 residues, so a 999 in the iterator's count
  // can only come from here.
  std::int64_t getResidueCount() override { return 999; }
};

TEST_F(SeqIteratorTest, TaxonomySelectionSkipsEntriesAndCountsThemReadNotSelected) {
  CompiledDatabase db({.fasta = kProteins, .withTaxonomy = true, .taxonomyIds = {{"P1", 9606}, {"P3", 10090}}});
  std::string t00Path;
  setTaxonomyIndexFactory([&](const std::string& path, int entries, int, const TAXONOMY_RULES*) {
    t00Path = path;
    EXPECT_EQ(entries, 4);
    return std::make_unique<FixedTaxonomyIndex>();
  });
  const int choice = 0;
  Reader reader(db.record(), kSearchFlags, nullptr, 0, -1, nullptr, false, 0,
                reinterpret_cast<const TaxonomyChoice*>(&choice));
  EXPECT_EQ(t00Path, db.file("t00").string());
  EXPECT_TRUE(reader.it().isTaxonomyIndexInUse());
  std::vector<bool> skipped;
  std::vector<std::vector<std::int32_t>> ids;
  do {
    skipped.push_back(reader.it().isSkipped());
    ids.push_back(reader.it().getTaxonomyIds());
  } while (reader.it().next(nullptr));
  // A deselected entry is still visited and counted as read, so the caller has to ask isSkipped
  // before searching it.
  EXPECT_EQ(skipped, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(ids[0], std::vector<std::int32_t>{9606});
  EXPECT_EQ(ids[2], std::vector<std::int32_t>{10090});
  // P4 was given no taxonomy id and reports 1.
  EXPECT_EQ(ids[3], std::vector<std::int32_t>{1});
  EXPECT_EQ(reader.it().getEntriesRead(), 4);
  EXPECT_EQ(reader.it().getEntriesSelected(), 3);
  EXPECT_EQ(reader.it().getResiduesSearched(), 999);
}

std::map<int, std::string> decoysOf(CONTROL_FILE_DB& db, int type, bool backwards) {
  // Threads that are not the database's first leave the taxonomy selection
  // alone.
  static CSeqIterator first;
  // Decoys are kept by entry number, so runs that visit the entries in opposite order can be
  // compared directly.
  std::map<int, std::string> decoys;
  Reader reader(db, kSearchFlags, &first, 0, -1, nullptr, true, type);
  CSeqIterator& it = reader.it();
  const int count = db.sequenceCount;
  for (int i = 0; i < count; ++i) {
    const int n = backwards ? count - 1 - i : i;
    it.gotoEntry(n, 0, nullptr);
    const int length = it.getFrameLength();
    // First and last positions of the peptides, both inclusive. The last pair ends before it
    // starts, and for an entry of length 3 the second becomes {3, 2} and does so too; such pairs
    // must do no harm.
    const std::vector<std::pair<int, int>> pairs = {{0, 2}, {3, length - 1}, {5, 4}};
    it.restoreSequence();
    it.applyDecoy(pairs);
    // Copied at once, because restoreSequence puts the entry's own residues back. Restoring before
    // and after keeps one decoy from being built on another.
    decoys[n] = std::string(it.getResidues());
    it.restoreSequence();
  }
  return decoys;
}

TEST_F(SeqIteratorTest, DecoysAreTheSameInEveryThreadAndRun) {
  std::string fasta;
  for (int i = 0; i < 40; ++i) {
    // The lengths run from 3 to 24, within the 25 letters of the pattern.
    fasta += ">D" + std::to_string(i) + "\n" + std::string("MKVLRACDEFGHIKLMNPQRSTVWY").substr(0, 3 + (i * 7) % 22) + "\n";
  }
  CompiledDatabase db({.fasta = fasta});
  for (const int type : {1, 2, 3, 4, 7, 8}) {
    SCOPED_TRACE(type);
    std::map<int, std::string> forward;
    std::map<int, std::string> backward;
    // The two threads walk the same database in opposite directions at the same time. If a decoy
    // depended on entries handled earlier or on state shared by threads, the two maps would
    // differ.
    std::thread a([&] { forward = decoysOf(db.record(), type, false); });
    std::thread b([&] { backward = decoysOf(db.record(), type, true); });
    a.join();
    b.join();
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(decoysOf(db.record(), type, false), forward);
    // A decoy keeps the length of its entry.
    for (const auto& [n, decoy] : forward) EXPECT_EQ(decoy.size(), 3U + (n * 7) % 22) << n;
  }
}

TEST_F(SeqIteratorTest, ReverseDecoysAndPeptideEnds) {
  CompiledDatabase db({.fasta = kProteins});
  const struct {
    int type;
    std::vector<std::pair<int, int>> pairs;
    const char* expected;
  } kCases[] = {
      {1, {}, "DCARLVKM"},
      {2, {{0, 7}}, "MCARLVKD"},
      {2, {{0, 2}, {3, 7}}, "MKVLCARD"},
      // A pair whose end lies before its start changes nothing.
      {2, {{6, 2}}, "MKVLRACD"},
  };
  for (const auto& c : kCases) {
    Reader reader(db.record(), kSearchFlags, nullptr, 0, -1, nullptr, true, c.type);
    reader.it().applyDecoy(c.pairs);
    // True for the pair {6, 2} as well, although its text is unchanged: the flag tells that a
    // decoy was applied, not that the letters differ.
    EXPECT_TRUE(reader.it().isResidueReplaced());
    EXPECT_STREQ(reader.it().getResidues(), c.expected) << c.type;
    reader.it().restoreSequence();
    EXPECT_STREQ(reader.it().getResidues(), "MKVLRACD");
  }
}

TEST_F(SeqIteratorTest, DamagedFilesEndTheProcessWithMessage512) {
  // Offsets far past the end of a file, written into i00.
  const struct {
    bool mapped;
    std::size_t at;  // byte of i00 changed
    int readable;    // entries that read before the damage
  } kCases[] = {
      {false, 48 + 16, 1},     // entry 1's residues
      {true, 48 + 16, 1},      //
      {false, 3 * 48 + 24, 2}, // entry 3's titles: entry 2's block ends there
      {true, 3 * 48 + 24, 2},  //
      {true, 0, 0},            // i00 empty: the first window fails at open
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    korvex::test::EngineSandbox sandbox;
    const auto outcome = sandbox.run([&] {
      CompiledDatabase db({.fasta = kProteins, .mapped = c.mapped});
      // Position 0 is a marker for emptying the whole file, not an offset to patch.
      if (c.at == 0) {
        korvex::test::writeFile(db.file("i00"), "");
      } else {
        // An offset of 2^40 lies far beyond these tiny files.
        const std::int64_t farAway = std::int64_t{1} << 40;
        korvex::test::patchFile(db.file("i00"), c.at, &farAway, sizeof farAway);
      }
      Reader reader(db.record(), kSearchFlags);
      int read = 0;
      do {
        // Counts the entries reached before the process ends. With damaged titles in entry 3 only
        // 0 and 1 may be read, since entry 2 already needs that offset to find the end of its own
        // block.
        EXPECT_LT(read++, c.readable);
      } while (reader.it().next(nullptr));
      ADD_FAILURE() << "the damaged entry was read";
    });
    EXPECT_EQ(outcome.exitCode, CErrorReporter::exitCodeFor(512)) << outcome.output;
    EXPECT_EQ(sandbox.timesLogged(512), 1);
  }
}

}  // namespace
}  // namespace tessolin
