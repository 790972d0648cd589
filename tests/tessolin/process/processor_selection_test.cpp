/*
 * Gives the processor selection a made-up machine and a configuration, and checks which processors
 * it selects, how many database lists it keeps and which processor each thread is handed.
 * selectProcessors fills the selection from the configuration, and getProcessorForThread then
 * looks up a database and thread number in it, so the order of these calls matters. The table's
 * cases run in a sandbox child, whose output the parent searches for numbered messages.
 */
#include "tessolin/process/processor_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_databases.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_processoroptions.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/text_occurrences.h"

namespace tessolin {
namespace {

constexpr int kSlots = 64;  // the MaxDatabases default, above the databases here

struct DatabaseProcessors {
  const char* name;
  std::vector<int> processors;
};

struct ThreadProcessor {
  // The database's position in the order it was added to the configuration; a number past the last
  // database still names a slot.
  int database;
  int thread;
  int processor;
};

// One configuration and what must come of it. An empty processorSet sets no limit, and the message
// counts are those of a single selection.
struct Case {
  const char* title;
  // Each number counts the children of one parent, so "package:2 core:4 pu:2" is a machine of 2 *
  // 4 * 2 = 16 processors.
  const char* topology;
  std::vector<int> processorSet;
  std::vector<DatabaseProcessors> databaseEntries;
  std::vector<int> selected;
  int messages148;
  int messages151;
  std::vector<ThreadProcessor> threads;
};

std::vector<int> range(int first, int last) {
  std::vector<int> values;
  for (int i = first; i <= last; ++i) values.push_back(i);
  return values;
}

using test::occurrences;

// Databases 0 "SwissProt", 1 "NCBInr" and 2 "Old", which is inactive.
void addDatabases(kx_datfile& configuration) {
  const struct {
    const char* name;
    bool active;
  } kDatabases[] = {{"SwissProt", true}, {"NCBInr", true}, {"Old", false}};
  // The order of adding fixes the indexes that the cases use.
  for (const auto& database : kDatabases) {
    kx_databaseentry entry;
    entry.setName(database.name);
    entry.setActive(database.active);
    configuration.getDatabases()->addEntry(entry, "");
  }
}

class ProcessorSelectionTest : public ::testing::TestWithParam<Case> {
 protected:
  korvex::test::EngineSandbox m_sandbox;
};

// Messages go to the logs beside the working directory, so each case runs
// in a child working in a directory of its own.
TEST_P(ProcessorSelectionTest, SelectsAndHandsOutProcessors) {
  const Case& c = GetParam();
  const auto outcome = m_sandbox.run([&] {
    kx_processors_probe probe;
    probe.syntheticTopology = c.topology;
    ProcessorSelection selection(probe);
    // Building the selection chooses nothing yet; the lists appear with selectProcessors.
    EXPECT_TRUE(selection.selected().empty());
    EXPECT_TRUE(selection.databaseLists().empty());

    kx_datfile configuration;
    addDatabases(configuration);
    kx_processoroptions& options = *configuration.getProcessorOptions();
    for (const int processor : c.processorSet) options.addToProcessorSet(processor);
    // An entry is added even when it has no processors, which isn't the same as having no entry:
    // its threads get -1 instead of a processor from the selection.
    for (const DatabaseProcessors& entry : c.databaseEntries) {
      kx_dbprocessors line(entry.name);
      for (const int processor : entry.processors) line.addProcessor(processor);
      options.addDatabaseProcessors(line);
    }

    selectProcessors(selection, configuration);
    EXPECT_EQ(selection.selected(), c.selected);
    // There is a list for each slot, not for each database: 64 here, though three databases are
    // configured.
    EXPECT_EQ(selection.databaseLists().size(), static_cast<std::size_t>(kSlots));
    for (const ThreadProcessor& t : c.threads) {
      EXPECT_EQ(getProcessorForThread(selection, t.database, t.thread), t.processor)
          << "database " << t.database << " thread " << t.thread;
    }
    // Outside the slots there is no processor.
    EXPECT_EQ(getProcessorForThread(selection, -1, 0), -1);
    // The valid slots run from 0 to 63, so -1 and 64 are the nearest numbers outside.
    EXPECT_EQ(getProcessorForThread(selection, kSlots, 0), -1);

    // A second selection starts again from scratch.
    selectProcessors(selection, configuration);
    EXPECT_EQ(selection.selected(), c.selected);
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  // The child selects twice, so each message must appear twice as often as the case states.
  EXPECT_EQ(occurrences(outcome.output, "[M00148]"), 2 * c.messages148) << outcome.output;
  EXPECT_EQ(occurrences(outcome.output, "[M00151]"), 2 * c.messages151) << outcome.output;
  EXPECT_EQ(occurrences(outcome.output, "[M00405]"), 0) << outcome.output;
}

// Thread t gets element t modulo the length of its list: on four processors thread 5 gets 5 mod 4
// = 1, and with {2, 5} thread 3 gets 5. One unavailable processor drops the whole set, so {1, 7,
// 2} on "pu:4" selects 0 to 3 with one message 148. A database list is also dropped whole: {1, 3,
// -1} against the selection {0, 1} gives two messages 151, and thread 0 gets 0, not 1. Names match
// by exact case, so "swissprot" finds nothing.
const Case kCases[] = {
    {"NoProcessorSetTakesTheWholeMachine",
     "pu:4",
     {},
     {},
     range(0, 3),
     0,
     0,
     {{0, 0, 0}, {0, 5, 1}, {63, 3, 3}}},
    {"RepeatsAreTakenOnceInAscendingOrder",
     "pu:4",
     {3, 1, 3},
     {},
     {1, 3},
     0,
     0,
     {{0, 0, 1}, {0, 1, 3}, {0, 2, 1}}},
    {"AnUnavailableProcessorMeansTheWholeMachine",
     "package:2 core:4 pu:2",
     {99},
     {},
     range(0, 15),
     1,
     0,
     {{1, 15, 15}}},
    {"AnUnavailableProcessorAmongOthers", "pu:4", {1, 7, 2}, {}, range(0, 3), 1, 0, {}},
    {"ADatabaseListIsHandedOutInTurn",
     "pu:8",
     {},
     {{"NCBInr", {2, 5}}},
     range(0, 7),
     0,
     0,
     {{1, 0, 2}, {1, 1, 5}, {1, 2, 2}, {1, 3, 5}, {0, 3, 3}}},
    {"RepeatsInADatabaseListStay",
     "pu:4",
     {},
     {{"SwissProt", {1, 1}}},
     range(0, 3),
     0,
     0,
     {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}},
    {"ADatabaseProcessorOutsideTheSelection",
     "pu:4",
     {0, 1},
     {{"SwissProt", {1, 3, -1}}},
     {0, 1},
     0,
     2,
     {{0, 0, 0}, {0, 1, 1}, {0, 2, 0}}},
    {"ADatabaseEntryWithoutProcessorsLeavesThreadsUnbound",
     "pu:4",
     {},
     {{"NCBInr", {}}},
     range(0, 3),
     0,
     0,
     {{1, 0, -1}, {0, 0, 0}}},
    {"UnknownAndInactiveDatabasesAreIgnored",
     "pu:4",
     {},
     {{"Old", {1}}, {"swissprot", {1}}, {"Absent", {1}}},
     range(0, 3),
     0,
     0,
     {{0, 1, 1}, {2, 1, 1}}},
};

// The titles become part of the test names, so they must be unique and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessorSelectionTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(ProcessorSelection, AFailedDetectionLeavesEveryThreadUnbound) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    kx_processors_probe probe;
    probe.syntheticTopology = "no such topology";
    ProcessorSelection selection(probe);
    kx_datfile configuration;
    // With no processors detected even processor 1 is unavailable, which accounts for the one
    // message 148 beside the 405.
    configuration.getProcessorOptions()->addToProcessorSet(1);
    selectProcessors(selection, configuration);
    EXPECT_TRUE(selection.selected().empty());
    EXPECT_EQ(getProcessorForThread(selection, 0, 0), -1);
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(occurrences(outcome.output, "[M00405]"), 1) << outcome.output;
  EXPECT_EQ(occurrences(outcome.output, "[M00148]"), 1) << outcome.output;
}

TEST(ProcessorSelection, EveryDatabaseHasASlot) {
  kx_processors_probe probe;
  probe.syntheticTopology = "pu:2";
  ProcessorSelection selection(probe);
  kx_datfile configuration;
  // 70 databases are more than the default of 64, so the lists must grow with them. The last one
  // has index 69, and its thread 1 gets processor 1 of the two.
  for (int i = 0; i < kSlots + 6; ++i) {
    kx_databaseentry entry;
    entry.setName("db" + std::to_string(i));
    entry.setActive(true);
    configuration.getDatabases()->addEntry(entry, "");
  }
  selectProcessors(selection, configuration);
  EXPECT_EQ(selection.databaseLists().size(), static_cast<std::size_t>(kSlots + 6));
  EXPECT_EQ(getProcessorForThread(selection, kSlots + 5, 1), 1);
}

TEST(ProcessorSelection, TheProcessHasOneSelection) {
  // These calls create the process's selection, so the probe offered on the next line comes too
  // late and is refused.
  EXPECT_EQ(&getProcessorSelection(), &getProcessorSelection());
  EXPECT_FALSE(useProcessorProbe(kx_processors_probe()));
}

}  // namespace
}  // namespace tessolin
