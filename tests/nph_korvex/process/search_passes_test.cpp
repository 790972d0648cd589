/*
 * Checks the pass loop and the preparation done before searching: crosslink pairing, chunk modes
 * and tables, and the registration of a job with its databases. The pass loop runs against a
 * recording double, so its log shows both the order of the steps and where a failure stops them.
 * The other tests call the process directly, with a fake job control, and read results from its
 * events and tables. Search parameters and options are shared by the whole program, so tests that
 * change them in this process put them back, while tests that expect the program to end run in a
 * child.
 */
#include "nph_korvex/process/search_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/process/chunk_preparation.h"
#include "nph_korvex/process/process_doubles.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "support/temp_dir.h"
#include "tessolin/forked_child.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

// Records which pass ran which step; fails the step named in failAt.
class RecordingPassSteps : public PassLoopSteps {
 public:
  void beginPasses() override { log.push_back("begin"); }
  void makeFdrData() override { log.push_back("fdr"); }
  void startPass() override {}
  bool prepareStandardPass() override { return step("prepare 0"); }
  bool prepareLaterPass(int pass) override { return step("prepare " + std::to_string(pass)); }
  // Does nothing and leaves no log entry, like the other empty overrides, so the expected logs say
  // nothing about when these are called.
  void adjustForPass(int) override {}
  void startPassReport() override {}
  // The suffix gives the first pass its own step name, so failAt can fail the chunks of pass 0
  // without touching those of a later pass.
  bool runChunks(bool firstPass) override {
    return step(std::string("chunks") + (firstPass ? " first" : ""));
  }
  void endPassReport() override {}
  void endPass() override { log.push_back("end"); }
  void finishNodeJob(bool) override { log.push_back("finish"); }

  // Logs before comparing, so a failing step is itself the last entry of the expected log.
  bool step(const std::string& name) {
    log.push_back(name);
    return name != failAt;
  }
  std::vector<std::string> log;
  std::string failAt;
};

using Lines = std::vector<std::string>;

TEST(PassLoopTest, RunsThePassesOfTheSearchInOrder) {
  struct Case {
    const char* name;
    PassLoopSwitches search;
    std::string failAt;
    bool ran;
    int lastPass;
    Lines log;
  };
  // The leading number of the switches bounds the pass numbers: 3 runs passes 0 and 2, leaving out
  // 1, while 2 with the second switch set runs 0 and 1. The third switch adds the "fdr" step ahead
  // of the first preparation. A failed step returns at once, so neither "end" nor "finish" follows
  // it.
  const std::vector<Case> cases = {
      {"plain", {1, false, false}, "", true, 0,
       {"begin", "prepare 0", "chunks first", "end", "finish"}},
      {"automatic error-tolerant", {3, false, false}, "", true, 2,
       {"begin", "prepare 0", "chunks first", "end", "prepare 2", "chunks", "end", "finish"}},
      {"crosslink", {2, true, false}, "", true, 1,
       {"begin", "prepare 0", "chunks first", "end", "prepare 1", "chunks", "end", "finish"}},
      {"decoy", {1, false, true}, "", true, 0,
       {"begin", "fdr", "prepare 0", "chunks first", "end", "finish"}},
      {"registration refused", {3, false, false}, "prepare 0", false, 0,
       {"begin", "prepare 0"}},
      {"chunk loop failed", {3, false, false}, "chunks first", false, 0,
       {"begin", "prepare 0", "chunks first"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPassSteps steps;
    steps.failAt = c.failAt;
    // runPassLoop writes the current pass here; afterwards it holds the last pass entered, which
    // is 2 for the error-tolerant case and still 0 when a step of the first pass fails.
    std::int32_t passNo = 0;
    EXPECT_EQ(runPassLoop(steps, passNo, c.search), c.ran);
    EXPECT_EQ(steps.log, c.log);
    EXPECT_EQ(passNo, c.lastPass);
  }
}

// More candidates than MaxIntactCrosslinkPeptides count as too many:
// message 611 and nothing to pair. More pairs than the iterator's 32-bit
// entry numbers reach do not: each chunk offers only the pairs its queries
// can match.
TEST(CrosslinkPairsTest, OnlyCandidatesBeyondTheLimitCountAsTooMany) {
  struct Case {
    int candidates;
    std::uint64_t limit;
    std::int64_t pairs;
  };
  // The pair count is the square of the candidate count. 46340 squared is 2147395600, just under
  // the 32-bit signed maximum of 2147483647, and 46341 squared is just over it. The LL suffixes
  // keep the expected product itself from overflowing an int. The last row is one candidate over
  // its limit.
  const std::vector<Case> cases = {
      {46340, 1000000, 46340LL * 46340LL},
      {46341, 1000000, 46341LL * 46341LL},  // 2 147 488 281 pairs
      {30, 29, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidates);
    test::FakeJobControl control;
    test::TestProcess process(control);
    SearchContextSettings settings;
    CSeqIteratorArray array(&settings, 1);
    array.createArray(1, false, false, true);
    CrosslinkEntryRecord entry;
    // The running number gives each candidate a different peptide, so the count under test does
    // not depend on how equal peptides would be treated.
    for (int i = 0; i < c.candidates; ++i) {
      CrosslinkCandidateTuple candidate;
      candidate.peptide = "PEP" + std::to_string(i);
      entry.candidates.push_back(std::move(candidate));
    }
    array.slot(0, 0)->entries.push_back(std::move(entry));
    process.setCrosslinkPairs(array, c.limit);
    EXPECT_EQ(array.pairCount(), c.pairs);
    const bool warned = c.pairs == 0;
    EXPECT_EQ(process.events, warned ? Lines{"message 611"} : Lines{});
    EXPECT_EQ(array.crosslinkCandidates().empty(), warned);
  }
}

TEST(ChunkPreparationTest, ModesAndTablesFollowTheChunk) {
  ChunkFacts one{.queries = 1, .proteinMassSet = true, .massOnlyQueries = true};
  EXPECT_TRUE(dropsProteinMass(one));
  EXPECT_TRUE(noRefinement(one));
  // With five queries the same mass settings neither drop the protein mass nor skip refinement;
  // semiSpecific alone is then enough to skip it.
  ChunkFacts many{.queries = 5, .proteinMassSet = true, .massOnlyQueries = true};
  EXPECT_FALSE(dropsProteinMass(many));
  EXPECT_FALSE(noRefinement(many));
  many.semiSpecific = true;
  EXPECT_TRUE(noRefinement(many));

  // Mixture mode selects the fingerprint search only while isotopeErrors is zero; with one isotope
  // error the cleavage mode is chosen again.
  EXPECT_EQ(chunkSearchMode({.cleavageRules = false}), kSearchModeNoEnzyme);
  EXPECT_EQ(chunkSearchMode({.cleavageRules = true}), kSearchModeCleavage);
  EXPECT_EQ(chunkSearchMode({.cleavageRules = true, .mixtureMode = true}), kSearchModeFingerprint);
  EXPECT_EQ(chunkSearchMode({.cleavageRules = true, .mixtureMode = true, .isotopeErrors = 1}),
            kSearchModeCleavage);

  const std::vector<double> table = peptideScoreTable(peptideScoreScale(0.0));
  // Asserted, not just expected, because the lines below index the table. With K = 0.25, entry 10
  // is 0.25 * 10 = 2.5.
  ASSERT_EQ(table.size(), 100u);
  EXPECT_EQ(table[0], 0.0);
  EXPECT_NEAR(table[10], 0.5 * 0.5 * 10, 1e-12);  // K = 0.25 for w = 0
}

// A protein mass with one query in the chunk is dropped (237) before the
// chunk is searched; with two it stays. Once the fingerprint scoring skips
// its refined pass it does so for the rest of the process.
TEST(PrepareSearchChunkTest, OneQueryDropsTheProteinMass) {
  CSearchParameters& parameters = getSearchParameters(nullptr);
  for (const int queries : {1, 2}) {
    SCOPED_TRACE(queries);
    test::FakeJobControl control;
    // A new process for each round: the skipped refinement sticks to the process object, so
    // reusing the one from the single-query round would make the two-query round report it too.
    test::TestProcess process(control);
    // A local copy, so pointing it at this round's holder leaves the engine's own context
    // unchanged. Context and holder refer to each other, hence the two-step setup.
    QueryContext context = engineQueryContext();
    QueryArrayHolder holder(&context);
    context.holder = &holder;
    for (int q = 0; q < queries; ++q) holder.array.queries.push_back(std::make_shared<QUERY>(&context, false));
    process.setQueryContext(&context);
    // Set again in each round, since the single-query round replaces it with kNoProteinMassLimit.
    parameters.maxProteinResidues = 5000;
    parameters.massOnlyQueriesPresent = true;
    process._prepareSearchChunk();
    EXPECT_EQ(parameters.maxProteinResidues == CSearchParameters::kNoProteinMassLimit,
              queries == 1);
    EXPECT_EQ(process.chunkTables().noRefinement, queries == 1);
    EXPECT_EQ(process.chunkTables().peptideScores.size(), 100u);
  }
  parameters.maxProteinResidues = CSearchParameters::kNoProteinMassLimit;
  parameters.massOnlyQueriesPresent = false;
}

// A nucleic-acid search over a large database runs at a lowered priority
// when results addresses are encrypted; the user's cap always applies.
TEST(RegistrationTest, PriorityFollowsTheJobTheCapAndLargeNucleicAcidSearches) {
  struct Case {
    int entryPriority;
    int cap;
    bool encrypt;
    std::int32_t entries;
    int expected;
    std::int32_t tooLong = 0;
  };
  // The lowering to -5 starts above 4000000 entries, so the first two rows sit on either side of
  // that bound, and the third shows that size without encryption changes nothing. INT32_MAX leaves
  // the priority uncapped; in the last row the cap of 3 wins over the job's 10.
  const std::vector<Case> cases = {
      {0, INT32_MAX, true, 4000001, -5},
      {0, INT32_MAX, true, 4000000, 0},
      {0, INT32_MAX, false, 4000001, 0},
      {10, 3, false, 10, 3, 7},  // 7 entries too long: warning 252
  };
  CSearchParameters& parameters = getSearchParameters(nullptr);
  EngineOptions& options = getOptions();
  const int encryptBefore = options.encryptURL;
  parameters.databaseNames = {"NA"};
  parameters.hasNucleicAcidDatabase = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    test::FakeJobControl control;
    control.priority = c.entryPriority;
    test::TestProcess process(control);
    std::vector<std::string> registered;
    process.setRegistrationHooks(
        {.registerJob =
             [&](const std::vector<std::string>& names, const std::string&) {
               registered = names;
               return true;
             },
         .runningJobs = [] { return 1; },
         .databaseFacts = [&](const std::string&) {
           return CProcessBase::DatabaseRecordFacts{c.entries, c.tooLong, {}};
         }});
    options.encryptURL = c.encrypt ? 1 : 0;
    ASSERT_TRUE(process._registerJobAndDatabases(c.cap));
    EXPECT_EQ(process.registeredPriority(), c.expected);
    EXPECT_EQ(registered, Lines{"NA"});
    // Seven overlong entries give a single warning for the database, not one per entry.
    EXPECT_EQ(process.events, c.tooLong > 0 ? Lines{"message 252"} : Lines{});
  }
  options.encryptURL = encryptBefore;
  parameters.databaseNames.clear();
  parameters.hasNucleicAcidDatabase = 0;
}

// More running searches than MaxConcurrentSearches refuse this one.
TEST(RegistrationTest, TooManyRunningSearchesRefuseTheSearch) {
  test::TempDir dir;
  // Refusal ends the program, so it happens in a child; the changed option stays there and needs
  // no restoring.
  const test::ChildOutcome outcome = test::runInChild(dir.path(), [] {
    getOptions().maxConcurrentSearches = 4;
    test::FakeJobControl control;
    test::TestProcess process(control);
    CProcessBase::RegistrationHooks hooks;
    hooks.registerJob = [](const std::vector<std::string>&, const std::string&) { return true; };
    hooks.runningJobs = [] { return 5; };
    process.setRegistrationHooks(hooks);
    process._registerJobAndDatabases(INT32_MAX);
    // Reached only if registration returns, so its absence from the output shows that the program
    // ended inside the call.
    std::printf("returned\n");
  });
  EXPECT_EQ(outcome.exitCode, tessolin::CErrorReporter::exitCodeFor(51)) << outcome.output;
  EXPECT_NE(outcome.output.find("Too many searches being run at once"), std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("returned"), std::string::npos);
}

// A spectral library of the search that cannot be used ends the search
// at its registration with message 568.
TEST(RegistrationTest, AnUnusableSpectralLibraryEndsTheSearch) {
  test::TempDir dir;
  const test::ChildOutcome outcome = test::runInChild(dir.path(), [] {
    CSearchParameters& parameters = getSearchParameters(nullptr);
    parameters.databaseNames = {"NIST_lib"};
    parameters.databaseTypes = {kSpectralLibrary};
    test::FakeJobControl control;
    test::TestProcess process(control);
    CProcessBase::RegistrationHooks hooks;
    hooks.registerJob = [](const std::vector<std::string>&, const std::string&) { return true; };
    hooks.runningJobs = [] { return 1; };
    // The hook supplies entry counts for the library, so registration gets past the facts and
    // fails on opening the library's file.
    hooks.databaseFacts = [](const std::string&) {
      return CProcessBase::DatabaseRecordFacts{10, 0, {}};
    };
    process.setRegistrationHooks(hooks);
    process._registerJobAndDatabases(INT32_MAX);
    std::printf("returned\n");
  });
  EXPECT_EQ(outcome.exitCode, tessolin::CErrorReporter::exitCodeFor(568)) << outcome.output;
  EXPECT_NE(outcome.output.find("cannot be used. Error is: Failed to open file"), std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("returned"), std::string::npos);
}

}  // namespace
}  // namespace korvex
