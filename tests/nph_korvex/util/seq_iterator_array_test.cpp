#include "nph_korvex/util/seq_iterator_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../results/results_doubles.h"
#include "fake_results.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "tessolin/seqdb/compiled_database.h"
#include "tessolin/seqdb/genetic_codes.h"

namespace korvex {
namespace {

using test::roleOf;

class SeqIteratorArrayTest : public ::testing::Test {
 protected:
  SeqIteratorArrayTest() {
    tessolin::loadGeneticCodes(m_codes, nullptr, -1, "/nonexistent-taxonomy-dir");
    m_settings.geneticCodes = &m_codes;
    test::useRoleResults(m_settings);
    m_settings.decoySearch = true;
    m_settings.librarySearch = true;
  }
  void expectAll(CSeqIteratorArray& array, ResultRole role) {
    for (int t = 0; t < 2; ++t) {
      for (int g = 0; g < 2; ++g)
        EXPECT_EQ(roleOf(array.context(t, g)->currentResults()), role) << t << g;
    }
  }
  // Files a candidate of peptide in accession's protein into slot (t, g).
  void file(CSeqIteratorArray& array, int t, int g, const std::string& peptide,
            const std::string& accession, std::int32_t entryNumber = 0, bool atProteinN = false) {
    CrosslinkSlot* slot = array.slot(t, g);
    ASSERT_NE(slot, nullptr);
    CPepResProtein& occurrence = slot->occurrences.emplace_back();
    occurrence.accession = accession;
    occurrence.entryNumber = entryNumber;
    CrosslinkEntryRecord& entry = slot->entries.emplace_back();
    entry.accession = accession;
    entry.entryNumber = entryNumber;
    CrosslinkCandidateTuple& c = entry.candidates.emplace_back();
    c.peptide = peptide;
    c.accession = accession;
    c.atProteinN = atProteinN;
    c.occurrences.push_back(&occurrence);
  }
  // Gathers the slots' candidates and merges those of one peptide: how
  // many remain (-1: the gathering refused).
  std::int64_t gatherAndMerge(CSeqIteratorArray& array) {
    std::int64_t total = 0;
    if (!array.gatherCrossLinkPeptides(100, total)) return -1;
    return static_cast<std::int64_t>(array.crosslinkCandidates().size());
  }
  // Opens db for threads threads of a fresh counter.
  void open(CSeqIteratorArray& array, int threads, test::CompiledDatabase& db,
            std::int32_t status = 0) {
    m_counter = -1;
    array.initThreads(threads, {.db = &db.record(),
                                .counter = &m_counter,
                                .threadedMarker = &m_counter,
                                .status = status});
  }
  tessolin::GeneticCodeTables m_codes;
  SearchContextSettings m_settings;
  std::int32_t m_counter = -1;
};

// The (entry, frame) pairs every thread searched, each thread on its own
// system thread; the second group of a thread must always be where its first
// is.
std::multiset<std::pair<int, int>> searchInThreads(CSeqIteratorArray& array, int threads) {
  std::vector<std::vector<std::pair<int, int>>> seen(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&array, &seen, t] {
      seqIterateExtra* first = array.context(t, 0);
      seqIterateExtra* second = array.context(t, 1);
      if (first->status() == 1) return;
      for (;;) {
        const tessolin::CSeqIterator& a = first->iterator();
        const tessolin::CSeqIterator& b = second->iterator();
        EXPECT_EQ(b.getEntryNumber(), a.getEntryNumber());
        EXPECT_EQ(b.getFrame(), a.getFrame());
        seen[static_cast<std::size_t>(t)].emplace_back(a.getEntryNumber(), a.getFrame());
        const bool more = first->selectGeneticCode(false);
        EXPECT_EQ(second->selectGeneticCode(false), more);
        if (!more) break;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::multiset<std::pair<int, int>> all;
  for (const auto& thread : seen) all.insert(thread.begin(), thread.end());
  return all;
}

TEST_F(SeqIteratorArrayTest, ContextsAreMadeOnceAndSwitchResultsOverThreadsAndGroups) {
  CSeqIteratorArray array(&m_settings, 2);
  array.createArray(2, false, false, false);
  seqIterateExtra* first = array.context(1, 1);
  EXPECT_EQ(first->threadNumber(), 1);
  EXPECT_EQ(first->modGroup(), 1);
  EXPECT_EQ(first->status(), -2);
  expectAll(array, ResultRole::kTarget);
  array.selectDecoyResults();
  expectAll(array, ResultRole::kDecoy);
  array.selectAlternateResults();
  expectAll(array, ResultRole::kLibrary);
  array.selectTargetResultsOfThread(0);
  EXPECT_EQ(roleOf(array.context(0, 1)->currentResults()), ResultRole::kTarget);
  EXPECT_EQ(roleOf(array.context(1, 0)->currentResults()), ResultRole::kLibrary);
  array.selectTargetResults();
  expectAll(array, ResultRole::kTarget);

  array.createArray(2, false, true, false);  // an error-tolerant pass reuses the contexts
  EXPECT_EQ(array.context(1, 1), first);
  expectAll(array, ResultRole::kErrorTolerant);
  array.selectDecoyResults();
  array.selectTargetResults();
  expectAll(array, ResultRole::kErrorTolerant);

  test::CompiledDatabase db({.fasta = ">N1\nATGGCCTAAGGGCATTTC\n", .type = 1});
  open(array, 1, db);
  EXPECT_EQ(array.threadCount(), 1);
  EXPECT_EQ(array.context(0, 1)->frameBufferSize(), 7);
  EXPECT_EQ(array.context(1, 1)->frameBufferSize(), 0);
  array.clearThreads(true);
  EXPECT_FALSE(array.context(0, 1)->iterator().isOpen());
  EXPECT_EQ(array.context(0, 1)->frameBufferSize(), 7);
  array.clearThreads(false);
  EXPECT_EQ(array.context(0, 1)->frameBufferSize(), 0);
}

TEST_F(SeqIteratorArrayTest, EachChunkSearchesWithListsMadeForItsOwnQueries) {
  test::FakeContext context;
  m_settings.makeResults = [&context](ResultRole) {
    auto list = std::make_unique<CSeqIterateResults>(context, true);
    list->init(false, false, false, false, false);
    return std::unique_ptr<CResultsBase>(std::move(list));
  };
  CSeqIteratorArray array(&m_settings, 1);
  // The second chunk holds more queries than the first; the lists the first
  // chunk emptied must not be searched with again.
  for (const int queries : {4, 7}) {
    context.queries = context.slots = queries;
    array.createArray(2, false, false, false);
    for (int t = 0; t < 2; ++t) {
      seqIterateExtra& owner = *array.context(t, 0);
      EXPECT_EQ(owner.currentResults(), owner.results(ResultRole::kTarget));
      for (const ResultRole role : {ResultRole::kTarget, ResultRole::kDecoy}) {
        CResultsBase* list = owner.results(role);
        ASSERT_NE(list, nullptr);
        EXPECT_NE(list->getWorkRecord(), nullptr) << queries;
        list->incrementCount(queries - 1);
        EXPECT_EQ(list->getCount(queries - 1), 1) << queries;
      }
    }
    array.clearThreads(false);
  }
}

// Lists left to the search threads are made by a context's first entry,
// each on its own, and those of contexts that started no entry by
// makePendingLists, which leaves the ones made (and what they hold) alone.
// Without leaving them, createArray makes every list itself.
TEST_F(SeqIteratorArrayTest, ListsLeftToTheSearchThreadsAreMadeAtTheFirstEntryOrAfterTheSearch) {
  test::FakeContext context;
  context.queries = context.slots = 5;
  m_settings.makeResults = [&context](ResultRole) {
    auto list = std::make_unique<CSeqIterateResults>(context, true);
    list->deferRankRecords(true);
    list->init(false, false, false, false, false);
    return std::unique_ptr<CResultsBase>(std::move(list));
  };
  const auto made = [](CSeqIteratorArray& array, int t, int g) {
    CResultsBase* list = array.context(t, g)->results(ResultRole::kTarget);
    return list != nullptr && list->getWorkRecord() != nullptr;
  };
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave);
    CSeqIteratorArray array(&m_settings, 2);
    array.leaveListsToSearchThreads(leave);
    array.createArray(3, false, false, false);
    for (int t = 0; t < 3; ++t) {
      for (int g = 0; g < 2; ++g) EXPECT_EQ(made(array, t, g), !leave) << t << g;
    }
    // Row 1's first group starts an entry: its own lists are made, no
    // other context's.
    seqIterateExtra& first = *array.context(1, 0);
    first.selectPassResults();
    EXPECT_TRUE(made(array, 1, 0));
    EXPECT_EQ(made(array, 1, 1), !leave);
    EXPECT_EQ(made(array, 0, 0), !leave);
    first.currentResults()->incrementCount(4);
    CResultsBase* searched = first.currentResults();
    array.makePendingLists();
    for (int t = 0; t < 3; ++t) {
      for (int g = 0; g < 2; ++g) {
        EXPECT_TRUE(made(array, t, g)) << t << g;
        for (const ResultRole role : {ResultRole::kTarget, ResultRole::kDecoy}) {
          const auto* list =
              dynamic_cast<const CSeqIterateResults*>(array.context(t, g)->results(role));
          ASSERT_NE(list, nullptr);
          EXPECT_EQ(list->queryCount(), 5) << t << g;
        }
      }
    }
    EXPECT_EQ(first.results(ResultRole::kTarget), searched);
    EXPECT_EQ(searched->getCount(4), 1);
    array.clearThreads(false);
  }
}

// At the search's end every row's lists go, and what follows (the chunk's
// clearing, the array's end) finds nothing left to free twice.
TEST_F(SeqIteratorArrayTest, ReleasingAtTheEndFreesEveryRow) {
  test::FakeContext context;
  context.queries = context.slots = 5;
  m_settings.makeResults = [&context](ResultRole) {
    auto list = std::make_unique<CSeqIterateResults>(context, true);
    list->init(false, false, false, false, false);
    return std::unique_ptr<CResultsBase>(std::move(list));
  };
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    CSeqIteratorArray array(&m_settings, 2);
    array.createArray(threads, false, false, false);
    array.releaseAtTheEnd();
    for (int t = 0; t < threads; ++t) {
      for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(array.context(t, g)->currentResults(), nullptr) << t << g;
        for (const ResultRole role : {ResultRole::kTarget, ResultRole::kDecoy}) {
          EXPECT_EQ(array.context(t, g)->results(role), nullptr) << t << g;
        }
      }
    }
    array.clearThreads(false);
  }
}

TEST_F(SeqIteratorArrayTest, TwoThreadsOfTwoGroupsSearchEveryEntryOnce) {
  struct Case {
    const char* fasta;
    int type;
    std::multiset<std::pair<int, int>> expected;
  };
  std::multiset<std::pair<int, int>> frames;
  for (int entry = 0; entry < 3; ++entry) {
    for (int frame = 1; frame <= 6; ++frame) frames.emplace(entry, frame);
  }
  const Case cases[] = {
      {">P1\nMKLV\n>P2\nPEPTIDEK\n>P3\nGGR\n>P4\nWWK\n>P5\nACDEFGHIK\n>P6\nMR\n>P7\nLLK\n",
       0,
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}},
      {">N1\nATGGCCTAAGGGCATTTC\n>N2\nATGAAATGA\n>N3\nGGGCCCAAATTT\n", 1, frames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    test::CompiledDatabase db({.fasta = c.fasta, .type = c.type});
    CSeqIteratorArray array(&m_settings, 2);
    array.createArray(2, false, false, false);
    open(array, 2, db, 7);
    for (int t = 0; t < 2; ++t) {
      for (int g = 0; g < 2; ++g) {
        EXPECT_TRUE(array.context(t, g)->iterator().isOpen());
        EXPECT_EQ(array.context(t, g)->status(), 7);
      }
    }
    EXPECT_EQ(searchInThreads(array, 2), c.expected);
  }
}

// Each chunk and each database opens the contexts again: the entries a
// thread searched before are not counted as this opening's work.
TEST_F(SeqIteratorArrayTest, OpeningADatabaseRestartsTheProgressCounts) {
  test::CompiledDatabase db({.fasta = ">P1\nMKLV\n>P2\nPEPTIDEK\n"});
  CSeqIteratorArray array(&m_settings, 2);
  array.createArray(2, false, false, false);
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    open(array, 2, db);
    for (int t = 0; t < 2; ++t) {
      for (int g = 0; g < 2; ++g) {
        EXPECT_EQ(array.context(t, g)->progress(), 0);
        array.context(t, g)->addProgress(200);
      }
    }
  }
}

TEST_F(SeqIteratorArrayTest, AContextWithoutAnEntryToStartWithHasStatusOne) {
  // One entry: thread 0 takes it when it opens, thread 1 finds none.
  test::CompiledDatabase db({.fasta = ">N1\nATGGCCTAAGGGCATTTC\n", .type = 1});
  CSeqIteratorArray array(&m_settings, 2);
  array.createArray(2, false, false, false);
  open(array, 2, db, 0);
  EXPECT_EQ(array.context(0, 0)->status(), 0);
  EXPECT_EQ(array.context(0, 1)->status(), 0);
  EXPECT_EQ(array.context(1, 0)->status(), 1);
  EXPECT_EQ(array.context(1, 1)->status(), 1);
  EXPECT_EQ(searchInThreads(array, 2).size(), 6u);

  // Without ion scoring only the first thread reads; the others keep the
  // given status.
  m_settings.msmsWork = false;
  open(array, 2, db, 0);
  EXPECT_TRUE(array.context(0, 1)->iterator().isOpen());
  EXPECT_FALSE(array.context(1, 0)->iterator().isOpen());
  EXPECT_EQ(array.context(1, 0)->status(), 0);
}

TEST_F(SeqIteratorArrayTest, TheMergingHitListCarriesTheSearchFlags) {
  test::FakeContext context;
  context.pmf = true;
  context.hits = 2;
  context.tagQueries = true;
  context.nucleicAcid = true;
  context.lossStrings = true;
  context.localStrings = true;
  CSeqIteratorArray array(&m_settings, 1);
  EXPECT_EQ(array.createHitList(), nullptr);
  m_settings.resultsContext = &context;
  struct Case {
    bool manual;
    bool errorTolerantPass;
    bool codonFlag;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
    m_settings.manualErrorTolerant = c.manual;
    array.createArray(1, false, c.errorTolerantPass, false);
    const auto list = array.createHitList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->hitsToKeep(), 2);
    EXPECT_EQ(list->capacity(), 8);
    EXPECT_EQ(list->ownedRecordCount(), 9);
    EXPECT_EQ(context.lastOptions.withNucleotides, c.codonFlag);
    EXPECT_TRUE(context.lastOptions.nucleicAcid);
    EXPECT_TRUE(context.lastOptions.neutralLossStrings);
    EXPECT_FALSE(context.lastOptions.alternativeStrings);
    EXPECT_TRUE(context.lastOptions.localStrings);
    EXPECT_FALSE(context.lastOptions.terminalPairs);
  }
  EXPECT_GT(context.tagMatchesMade, 0);
}

TEST_F(SeqIteratorArrayTest, GatheringOverTheLimitRefusesAndKeepsTheSlots) {
  CSeqIteratorArray array(&m_settings, 2);
  array.createArray(2, false, false, true);
  file(array, 0, 0, "PEPK", "A");
  file(array, 1, 1, "KLMR", "B");
  file(array, 1, 0, "WWK", "C");
  std::int64_t total = 0;
  EXPECT_FALSE(array.gatherCrossLinkPeptides(2, total));
  EXPECT_EQ(total, 3);
  EXPECT_TRUE(array.crosslinkCandidates().empty());
  EXPECT_EQ(array.slot(1, 1)->entries.size(), 1u);
  EXPECT_TRUE(array.gatherCrossLinkPeptides(3, total));
  ASSERT_EQ(array.crosslinkCandidates().size(), 3u);
  // Group by group; the threads in turn for entries of the same number.
  EXPECT_EQ(array.crosslinkCandidates()[0].peptide, "PEPK");
  EXPECT_EQ(array.crosslinkCandidates()[1].peptide, "WWK");
  EXPECT_EQ(array.crosslinkCandidates()[2].peptide, "KLMR");
  EXPECT_TRUE(array.slot(1, 1)->entries.empty());
  // A later gathering keeps those first and merges into them.
  file(array, 1, 0, "NEWK", "D");
  file(array, 0, 1, "PEPK", "E");
  EXPECT_TRUE(array.gatherCrossLinkPeptides(3, total));
  EXPECT_EQ(total, 2);
  ASSERT_EQ(array.crosslinkCandidates().size(), 4u);
  EXPECT_EQ(array.crosslinkCandidates()[3].peptide, "NEWK");
  ASSERT_EQ(array.crosslinkCandidates()[0].occurrences.size(), 2u);
  EXPECT_EQ(array.crosslinkCandidates()[0].occurrences[1]->accession, "E");
}

TEST_F(SeqIteratorArrayTest, TwoProteinsSharingAPeptideGiveOneCandidateWithTwoOccurrences) {
  CSeqIteratorArray array(&m_settings, 2);
  array.createArray(2, false, false, true, CrosslinkIteratorFunctor(1, true, 0));
  file(array, 0, 0, "PEPK", "A");
  file(array, 0, 1, "KLMR", "A");
  file(array, 1, 0, "PEPK", "B");
  EXPECT_EQ(gatherAndMerge(array), 2);
  const auto& candidates = array.crosslinkCandidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].peptide, "PEPK");
  ASSERT_EQ(candidates[0].occurrences.size(), 2u);
  EXPECT_EQ(candidates[0].occurrences[0]->accession, "A");
  EXPECT_EQ(candidates[0].occurrences[1]->accession, "B");
  EXPECT_EQ(candidates[1].peptide, "KLMR");
  // What a crosslinked match keeps of the merged candidate: every
  // occurrence, where it lies, and the residue mass.
  const auto items = candidates[0].occurrenceList.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(items[1].accession, "B");
  EXPECT_EQ(items[1].start, candidates[0].occurrences[1]->start);
  EXPECT_EQ(items[1].endPlusOne, candidates[0].occurrences[1]->endPlusOne);
  EXPECT_EQ(items[0].residueBefore, candidates[0].occurrences[0]->residueBefore);
  EXPECT_EQ(candidates[0].occurrenceList.residueMass(), candidates[0].massMinusOne + 1);

  array.setPairCount(4);
  CrosslinkPair pair;
  EXPECT_TRUE(array.crosslinkPair(1, pair));
  EXPECT_EQ(pair.first, 0);
  EXPECT_EQ(pair.second, 1);
  EXPECT_FALSE(array.crosslinkPair(4, pair));
}

// A peptide at the N-terminus of one protein and inside another: whichever
// thread searched which entry, the merged candidate is the one a single
// thread would keep, from the first entry (its protein-terminus mark, its
// first occurrence), and the candidates keep the entries' order.
TEST_F(SeqIteratorArrayTest, MergedCandidatesDoNotDependOnWhichThreadSearchedAnEntry) {
  struct Filing {
    int thread;
    std::string peptide, accession;
    std::int32_t entry;
    bool atProteinN;
  };
  const std::vector<Filing> filings = {{0, "PEPK", "LATER", 7, false},
                                       {0, "KLMR", "LATER", 7, false},
                                       {1, "WWK", "FIRST", 3, true},
                                       {1, "PEPK", "FIRST", 3, true}};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    CSeqIteratorArray array(&m_settings, 2);
    array.createArray(2, false, false, true, CrosslinkIteratorFunctor(1, true, 0));
    for (const Filing& f : filings) {
      file(array, reversed ? 1 - f.thread : f.thread, 0, f.peptide, f.accession, f.entry,
           f.atProteinN);
    }
    EXPECT_EQ(gatherAndMerge(array), 3);
    const auto& candidates = array.crosslinkCandidates();
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].peptide, "WWK");
    EXPECT_EQ(candidates[1].peptide, "PEPK");
    EXPECT_TRUE(candidates[1].atProteinN);
    ASSERT_EQ(candidates[1].occurrences.size(), 2u);
    EXPECT_EQ(candidates[1].occurrences[0]->accession, "FIRST");
    EXPECT_EQ(candidates[2].peptide, "KLMR");
  }
}

// Hundreds of candidates of a few dozen peptides, filed entry by entry
// into the slots of one thread or of several (each entry in one thread's
// slot) and gathered on as many workers: the same candidates, in the same
// order, with the same occurrences in the same order.
TEST_F(SeqIteratorArrayTest, GatheringOnSeveralWorkersMergesAsOneThreadDoes) {
  struct Gathered {
    std::string peptide;
    std::vector<std::int32_t> entries;
    bool operator==(const Gathered&) const = default;
  };
  const auto gathered = [this](int threads) {
    CSeqIteratorArray array(&m_settings, 1);
    array.createArray(threads, false, false, true, CrosslinkIteratorFunctor(1, true, 0));
    for (std::int32_t entry = 0; entry < 300; ++entry) {
      const std::string peptide = "PEP" + std::string(1, static_cast<char>('A' + entry * 7 % 26)) +
                                  std::string(1, static_cast<char>('A' + entry % 3)) + "K";
      file(array, entry % threads, 0, peptide, "P" + std::to_string(entry), entry);
    }
    std::int64_t total = 0;
    EXPECT_TRUE(array.gatherCrossLinkPeptides(1000, total));
    EXPECT_EQ(total, 300);
    std::vector<Gathered> out;
    for (const CrosslinkCandidateTuple& candidate : array.crosslinkCandidates()) {
      Gathered& g = out.emplace_back(Gathered{candidate.peptide, {}});
      for (const CPepResProtein* occurrence : candidate.occurrences) {
        g.entries.push_back(occurrence->entryNumber);
      }
      EXPECT_EQ(candidate.occurrenceList.items().size(), candidate.occurrences.size());
    }
    return out;
  };
  const std::vector<Gathered> alone = gathered(1);
  EXPECT_EQ(alone.size(), 78u);  // 26 letters by 3
  for (int threads : {2, 3, 8}) EXPECT_TRUE(gathered(threads) == alone) << threads;
}

TEST_F(SeqIteratorArrayTest, WithoutCollectionThereAreNoSlots) {
  CSeqIteratorArray array(&m_settings, 1);
  array.createArray(2, false, false, false);
  EXPECT_EQ(array.slot(0, 0), nullptr);
  EXPECT_EQ(array.context(0, 0)->crosslinkSlot(), nullptr);
  CrosslinkPair pair;
  EXPECT_FALSE(array.crosslinkPair(0, pair));
}

// The crosslink pass has no protein of its own: it asks the masses the
// standard pass filed, the first slot in thread and then group order.
TEST_F(SeqIteratorArrayTest, ProteinMassesAreFoundByAccessionInSlotOrder) {
  CSeqIteratorArray array(&m_settings, 2);
  array.createArray(2, false, false, true);
  array.slot(1, 0)->proteinMasses["P1"] = 1500.0;
  array.slot(0, 1)->proteinMasses["P1"] = 1200.0;
  array.slot(1, 1)->proteinMasses["P2"] = 900.0;
  EXPECT_EQ(array.proteinMassOf("P1", 1.0), 1200.0);
  EXPECT_EQ(array.proteinMassOf("P2", 1.0), 900.0);
  EXPECT_EQ(array.proteinMassOf("P3", 1.0), 1.0);
}

TEST_F(SeqIteratorArrayTest, ACrosslinkerAddsItsSitesToTheCollectionRules) {
  CSeqIteratorArray array(&m_settings, 1);
  array.createArray(1, false, false, true);
  CModification lysine(nullptr);
  lysine.kind = CModification::kResidueKind;
  lysine.residueFlags[static_cast<unsigned char>('K')] = 1;
  CModification proteinN(nullptr);
  proteinN.kind = 8;
  array.resizeCrossLinkerIds(2);
  array.setCrossLinkerId(0, array.addCrossLinker(lysine));
  array.setCrossLinkerId(1, array.addCrossLinker(proteinN));
  EXPECT_EQ(array.crossLinkerIds(), (std::vector<int>{0, 1}));
  const LinkerSites& sites = array.collectionRules().sites;
  EXPECT_EQ(sites.kinds, (std::vector<std::int32_t>{LinkerSites::kResidues, LinkerSites::kProteinN}));
  EXPECT_EQ(sites.residues[0], "K");
  // Every slot collects under the same rules.
  EXPECT_EQ(array.slot(0, 0)->rules, &array.collectionRules());
}

// The crosslink pass's entries are the candidate pairs: the first peptide
// followed by its partner, the two records handed along; a refused pair is
// an entry without content.
TEST_F(SeqIteratorArrayTest, EachPairIsAnEntryOfTheCrosslinkPass) {
  CSeqIteratorArray array(&m_settings, 1);
  array.createArray(1, false, false, true, CrosslinkIteratorFunctor(0, true, 0));
  file(array, 0, 0, "PEPK", "A");
  file(array, 0, 0, "WWK", "B");
  std::int64_t total = 0;
  ASSERT_TRUE(array.gatherCrossLinkPeptides(10, total));
  array.setPairCount(4);
  tessolin::LibraryEntry entry;
  ASSERT_TRUE(array.pairEntry(1, entry));  // PEPK with WWK
  EXPECT_EQ(entry.residues, "PEPKWWK");
  EXPECT_EQ(entry.title, "A");
  EXPECT_EQ(static_cast<const CrosslinkCandidateTuple*>(entry.entry)->peptide, "PEPK");
  EXPECT_EQ(static_cast<const CrosslinkCandidateTuple*>(entry.peptide)->peptide, "WWK");
  ASSERT_TRUE(array.pairEntry(2, entry));  // WWK with PEPK: not the canonical order
  EXPECT_EQ(entry.entry, nullptr);
  EXPECT_TRUE(entry.residues.empty());
  EXPECT_FALSE(array.pairEntry(4, entry));
}

}  // namespace
}  // namespace korvex
