/*
 * Drives seqIterateExtra, the context that carries one thread's place in a sequence database,
 * through small databases compiled from FASTA text. The fixture readies the context's frame buffer
 * and result lists, opens its iterator and selects the first entry; after that, a test starts the
 * target or decoy form of the current entry and asks for the next entry or frame until there is
 * none. Starting an entry is also what makes a result list current, so residues and list roles are
 * checked together. The last two tests need no database: they follow result lists from making,
 * through building of their pending ranks, to reuse or replacement.
 */
#include "nph_korvex/util/seq_iterate_extra.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../results/results_doubles.h"
#include "fake_results.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "tessolin/seqdb/compiled_database.h"
#include "tessolin/seqdb/genetic_codes.h"
#include "tessolin/seqdb/taxonomy_index.h"

namespace korvex {
namespace {

using test::roleOf;

constexpr int kSearchFlags = 0x4B;
const int kThreaded = 1;
// 18 nucleotides: frames 1 to 6 all have whole codons to spare.
const char* const kNucleotides = ">N1\nATGGCCTAAGGGCATTTC\n>N2\nATGAAATGA\n";

class SeqIterateExtraTest : public ::testing::Test {
 protected:
  SeqIterateExtraTest() {
    // The factory set here outlives the fixture object, so the destructor puts the usual one back
    // for whatever test runs next in the same process.
    tessolin::setTaxonomyIndexFactory(nullptr);
    tessolin::loadGeneticCodes(m_codes, nullptr, -1, "/nonexistent-taxonomy-dir");
    m_settings.geneticCodes = &m_codes;
    m_settings.decoySearch = true;
    test::useRoleResults(m_settings);
  }
  ~SeqIterateExtraTest() override {
    tessolin::setTaxonomyIndexFactory(tessolin::makeTaxonomyIndex);
  }

  // Brings a context to its first entry. m_counter goes back to -1 before its address is handed to
  // the iterator, so each opening starts its count afresh. selectGeneticCode(true) must have
  // succeeded before a test calls startEntry.
  void open(seqIterateExtra& context, tessolin::CONTROL_FILE_DB& db, bool nucleic, int decoyType,
            int frameMask = 0) {
    context.prepareDatabase(false, false, decoyType, nucleic, db.longestSequence);
    context.createResults(false, false, nullptr);
    m_counter = -1;
    tessolin::CSeqIterator& it = context.iterator();
    it.open(0, 0, &db, 0, nullptr, nullptr, kSearchFlags, decoyType != 0, decoyType, 5, &it,
            &kThreaded, &m_counter, nullptr, frameMask, nullptr, -1, nullptr);
    ASSERT_TRUE(context.selectGeneticCode(true));
  }
  std::string entry(const seqIterateExtra& context) {
    return std::string(context.entryResidues(), static_cast<std::size_t>(context.entryLength()));
  }

  // m_settings points at these tables and the iterator is given the address of m_counter, so they
  // are fixture members, which outlive the contexts declared in the test bodies.
  tessolin::GeneticCodeTables m_codes;
  SearchContextSettings m_settings;
  std::int32_t m_counter = -1;
};

TEST_F(SeqIterateExtraTest, EveryFrameOfANucleicAcidEntryIsTranslated) {
  test::CompiledDatabase db({.fasta = kNucleotides, .type = 1});
  seqIterateExtra context(&m_settings, 0, 0);
  open(context, db.record(), true, 0);
  // The longest entry's frames fit the buffer sized from the record.
  EXPECT_EQ(context.frameBufferSize(), 18 / 3 + 1);
  std::map<std::pair<int, int>, std::string> frames;
  // The first entry is already selected by open, hence the test at the loop's foot: a leading
  // selectGeneticCode(false) would skip frame 1 of N1.
  do {
    context.startEntry();
    frames[{context.iterator().getEntryNumber(), context.iterator().getFrame()}] = entry(context);
    auto* info = static_cast<SimpleSequenceInfo*>(context.sequenceInfo());
    EXPECT_EQ(info->frame(), context.iterator().getFrame());
    EXPECT_EQ(info->geneticCode(), 1);
  } while (context.selectGeneticCode(false));
  // Two entries by six frames. The key holds both numbers, so a frame visited twice or missed
  // would leave fewer than 12.
  EXPECT_EQ(frames.size(), 12u);
  EXPECT_EQ((frames[{0, 1}]), "MA@GHF");
  EXPECT_EQ((frames[{0, 2}]), "WPKGI");
  // Frame 4 reads the reverse complement, GAA ATG CCC TTA GGC CAT, while frame 2 drops one
  // nucleotide in front and leaves two over at the end, giving five residues. A stop codon such as
  // TAA shows as @ and does not end the translation.
  EXPECT_EQ((frames[{0, 4}]), "EMPLGH");
  EXPECT_EQ((frames[{1, 1}]), "MK@");
  EXPECT_EQ((frames[{1, 4}]), "SFH");
  EXPECT_EQ(context.translator()->taxonomyId(), 1);
}

TEST_F(SeqIterateExtraTest, DecoysAreMadeFromTheTranslatedFrame) {
  test::CompiledDatabase db({.fasta = kNucleotides, .type = 1});
  seqIterateExtra context(&m_settings, 0, 0);
  open(context, db.record(), true, tessolin::CSeqIterator::kDecoyReverse, 1);
  context.startEntry();
  EXPECT_EQ(roleOf(context.currentResults()), ResultRole::kTarget);
  EXPECT_EQ(entry(context), "MA@GHF");
  context.startDecoyEntry();
  EXPECT_EQ(roleOf(context.currentResults()), ResultRole::kDecoy);
  // The translated residues are reversed, stop included. Reversing the nucleotides before
  // translation would begin with CTT, an L, instead of F.
  EXPECT_EQ(entry(context), "FHG@AM");
  // The next target is the real frame again.
  context.startEntry();
  EXPECT_EQ(entry(context), "MA@GHF");
}

TEST_F(SeqIterateExtraTest, EvenDecoyTypesKeepTheTargetsFragmentsButNoFillers) {
  test::CompiledDatabase db({.fasta = ">P1\nPEPTIDEKAAAR\n"});
  seqIterateExtra context(&m_settings, 0, 0);
  open(context, db.record(), false, tessolin::CSeqIterator::kDecoyReversePeptides);
  context.startEntry();
  // Pairs are first and last positions, both inclusive. {0, -1} and {5, 2} end before they start,
  // so they are the fillers that keptPairs must drop.
  static_cast<SimpleSequenceInfo*>(context.sequenceInfo())
      ->setFragments({{0, -1}, {0, 7}, {8, 11}, {5, 2}});
  context.startDecoyEntry();
  EXPECT_EQ(context.keptPairs(), (std::vector<std::pair<int, int>>{{0, 7}, {8, 11}}));
  // Each kept piece is reversed in place between its end residues: in PEPTIDEK the P and K stay
  // and EPTIDE becomes EDITPE. AAAR reads the same either way.
  EXPECT_EQ(entry(context), "PEDITPEKAAAR");
}

TEST_F(SeqIterateExtraTest, ResultRolesFollowThePass) {
  test::CompiledDatabase db({.fasta = ">P1\nPEPTIDEK\n"});
  seqIterateExtra context(&m_settings, 0, 0);
  open(context, db.record(), false, 0);
  struct Case {
    bool errorTolerant, crosslinkPass;
    ResultRole role;
  };
  // One context runs all four passes, so a role left over from the pass before would show. With
  // both flags set the crosslink role wins, and the decoy list is the same in every pass.
  for (const Case& c :
       {Case{false, false, ResultRole::kTarget}, Case{true, false, ResultRole::kErrorTolerant},
        Case{false, true, ResultRole::kCrosslink}, Case{true, true, ResultRole::kCrosslink}}) {
    context.createResults(c.errorTolerant, c.crosslinkPass, nullptr);
    context.prepareDatabase(c.errorTolerant, c.crosslinkPass, 0, false, 0);
    context.startEntry();
    EXPECT_EQ(roleOf(context.currentResults()), c.role);
    context.startDecoyEntry();
    EXPECT_EQ(roleOf(context.currentResults()), ResultRole::kDecoy);
  }
}

TEST_F(SeqIterateExtraTest, ProteinMassIsFiledUnderTheAccessionWhileCollecting) {
  test::CompiledDatabase db({.fasta = ">P1 first\nPEPTIDEK\n>P2\nAAK\n"});
  m_settings.crosslinkSearch = true;
  // The made-up mass encodes both arguments: PEPTIDEK has 8 residues and gives 100 * 8 + 1 = 801,
  // AAK gives 301. A wrong length or mass type would change the number.
  m_settings.proteinMass = [](const char*, int length, int massType) {
    return 100.0 * length + massType;
  };
  m_settings.massType = 1;
  CrosslinkSlot slot;
  seqIterateExtra context(&m_settings, 0, 0);
  context.setCrosslinkSlot(&slot);
  open(context, db.record(), false, 0);
  context.startEntry();
  EXPECT_TRUE(slot.proteinMasses.empty());  // not in the collection state
  // The context holds a pointer to the settings, so the change reaches it without reopening. P1 is
  // still the current entry and is started again, this time filing its mass.
  m_settings.collectingCrosslinks = true;
  context.startEntry();
  ASSERT_TRUE(context.selectGeneticCode(false));
  context.startEntry();
  EXPECT_EQ(slot.proteinMasses, (std::map<std::string, double>{{"P1", 801.0}, {"P2", 301.0}}));
}

// Lists that a maker can prepare again are kept from chunk to chunk; the
// others are made anew.
TEST_F(SeqIterateExtraTest, ListsOfAChunkAreKeptForTheNextWhenTheyCanBePreparedAgain) {
  test::FakeContext results;
  int made = 0;
  int prepared = 0;
  m_settings.makeResults = [&](ResultRole) {
    ++made;
    auto list = std::make_unique<CSeqIterateResults>(results, true);
    // Deferring the rank records before init leaves them pending, which gives buildPendingResults
    // something to do.
    list->deferRankRecords(true);
    list->init(false, false, false, false, false);
    return std::unique_ptr<CResultsBase>(std::move(list));
  };
  for (const bool reusable : {true, false}) {
    SCOPED_TRACE(reusable);
    made = prepared = 0;
    if (reusable) {
      // Returning true tells the context that the old list is ready for use; the maker is then not
      // called for that role.
      m_settings.reuseResults = [&](ResultRole, CResultsBase& list) {
        ++prepared;
        dynamic_cast<CSeqIterateResults&>(list).init(false, false, false, false, false);
        return true;
      };
    } else {
      m_settings.reuseResults = nullptr;
    }
    seqIterateExtra context(&m_settings, 0, 0);
    context.createResults(false, false, nullptr);
    EXPECT_EQ(made, 2);  // target and decoy
    CResultsBase* target = context.results(ResultRole::kTarget);
    context.buildPendingResults();
    EXPECT_FALSE(dynamic_cast<CSeqIterateResults*>(target)->ranksPending());
    context.clearResults(true);
    EXPECT_EQ(context.currentResults(), nullptr);
    context.createResults(false, false, nullptr);
    // The first createResults made two lists. The second prepares those two again when it can, and
    // otherwise makes two more, for four.
    EXPECT_EQ(made, reusable ? 2 : 4);
    EXPECT_EQ(prepared, reusable ? 2 : 0);
    // The old pointer is compared only where the list must have survived; without reuse its object
    // may be gone and its address means nothing.
    if (reusable) {
      EXPECT_EQ(context.results(ResultRole::kTarget), target);
    }
    EXPECT_EQ(context.currentResults(), context.results(ResultRole::kTarget));
  }
}

// Every context of every row gets its lists built, each row on a thread of
// its own, whatever the number of rows.
TEST(BuildPendingResultsTest, EveryContextOfEveryRowIsBuilt) {
  // No rows at all must be accepted too: the grid is then empty and the checks below have nothing
  // to visit.
  for (const int rows : {0, 1, 3}) {
    SCOPED_TRACE(rows);
    // One results context per list: the doubles count without locks.
    std::vector<std::unique_ptr<test::FakeContext>> contexts;
    SearchContextSettings settings;
    settings.makeResults = [&contexts](ResultRole) {
      contexts.push_back(std::make_unique<test::FakeContext>());
      auto list = std::make_unique<CSeqIterateResults>(*contexts.back(), true);
      list->deferRankRecords(true);
      list->init(false, false, false, false, false);
      return std::unique_ptr<CResultsBase>(std::move(list));
    };
    // Declared after the results contexts and the settings, so the grid is destroyed first, while
    // what its lists refer to still exists.
    std::vector<std::vector<std::unique_ptr<seqIterateExtra>>> grid(static_cast<std::size_t>(rows));
    for (int t = 0; t < rows; ++t) {
      for (int g = 0; g < 2; ++g) {
        grid[static_cast<std::size_t>(t)].push_back(
            std::make_unique<seqIterateExtra>(&settings, t, g));
        // Lists are made here one after another, since the maker appends to a shared vector; only
        // the building that follows is spread over threads.
        grid[static_cast<std::size_t>(t)].back()->createResults(false, false, nullptr);
      }
    }
    buildPendingResults(grid);
    for (const auto& row : grid) {
      for (const auto& context : row) {
        auto* list = dynamic_cast<CSeqIterateResults*>(context->results(ResultRole::kTarget));
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->ranksPending());
        EXPECT_NE(list->getWorkRecord(), nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace korvex
