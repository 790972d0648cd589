/*
 * Checks how a new modification entry is announced to the observers and entries already
 * registered, and how a refusal keeps it out. A refusing observer sets a shared flag, which ends
 * the announcement, and add() then returns null or addQueryEntry() false. The flag outlives the
 * registry, so tests that leave it set clear it at their end. Entries named by a query are kept
 * under that query's number, apart from the observers, and a later method entry can displace them.
 */
#include "nph_korvex/quantitation/method_broadcast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_harness.h"

namespace korvex::test {
namespace {

using S = ModEntrySource;

// Logs the entry announcements it sees; refuses when told to.
class LoggingObserver : public CMethodObserverAdapter {
 public:
  // The log is borrowed and shared by several observers, so its order shows who was called when.
  // It must outlive them.
  LoggingObserver(std::string label, std::vector<std::string>* log, bool refuse = false)
      : m_label(std::move(label)), m_log(log), m_refuse(refuse) {}
  void visitFormVariableModification(CFormVariableModification*) override { see(); }
  void visitFormFixedModification(CFormFixedModification*) override { see(); }
  void visitFormGroupVariableModification(CFormVariableModification*) override { see(); }

 private:
  // Logs before refusing, so the observer that refuses is itself the last label in the log.
  void see() {
    m_log->push_back(m_label);
    if (m_refuse) setEntryRefused(true);
  }
  std::string m_label;
  std::vector<std::string>* m_log;
  bool m_refuse;
};

TEST(MethodBroadcast, ObserversInRegistrationOrderUntilTheFirstRefusal) {
  std::vector<std::string> log;
  LoggingObserver first("first", &log);
  LoggingObserver refuser("refuser", &log, true);
  LoggingObserver last("last", &log);
  CMethodBroadcast method;
  method.registerObserver(&first);
  // Registering an observer twice is not filtered: it is called twice, hence the two "first"
  // labels expected below.
  method.registerObserver(&first);
  method.registerObserver(&refuser);
  method.registerObserver(&last);
  auto entry = makeEntry(S::kFormVariable, "A", makeDefinition(0, "K"));
  // The cast down is valid because the kFormVariable source makes an entry of this class.
  method.visitFormVariableModification(static_cast<CFormVariableModification*>(entry.get()));
  EXPECT_TRUE(entryRefused());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "first", "refuser"}));
  // The refusal would otherwise still stand when the next test announces an entry.
  setEntryRefused(false);
}

TEST(MethodBroadcast, FixedCheckRunsBeforeAnyObserver) {
  std::vector<std::string> log;
  LoggingObserver observer("observer", &log);
  TestRegistry registry;
  registry.registerObserver(&observer);
  registry.fixedCheck = [](const tessolin::kx_modification&) { return false; };
  EXPECT_EQ(registry.add(makeEntry(S::kFormFixed, "A", makeDefinition(0, "K"))), nullptr);
  // The refused entry did not reach the observer, so the check comes before the announcement.
  EXPECT_TRUE(log.empty());
  // Exclusive labels meet the check only while the method constrains the search.
  registry.beginComponentNamed("light");
  EXPECT_NE(registry.add(makeEntry(S::kComponentExclusive, "L", makeDefinition(0, "R"))), nullptr);
  registry.setConstrainSearch(true);
  EXPECT_EQ(registry.add(makeEntry(S::kComponentExclusive, "M", makeDefinition(0, "S"))), nullptr);
  // A fixed entry without a definition is refused even by a passing check.
  registry.fixedCheck = nullptr;
  EXPECT_EQ(registry.add(makeEntry(S::kFormFixed, "B", nullptr)), nullptr);
  setEntryRefused(false);
}

// The same modification in the search form and in the method's variable
// group: selected as variable, the method's entry is refused silently;
// selected as fixed, both stay and the clash is reported.
TEST(MethodBroadcast, FormModificationMeetsMethodVariableOfOneName) {
  // One way of selecting the modification in the form, with whether the method's entry is then
  // accepted and which messages appear, in order.
  struct Case {
    S formSource;
    bool methodEntryAccepted;
    std::vector<int> numbers;
  };
  const Case cases[] = {
      {S::kFormVariable, false, {}},
      {S::kFormFixed, true, {326, 479}},
  };
  for (const Case& c : cases) {
    // Both are made anew for each case, so neither messages nor entries carry over.
    RegistryMessages messages;
    TestRegistry registry;
    ASSERT_NE(registry.add(makeEntry(c.formSource, "Label", makeDefinition(0, "C"))), nullptr);
    registry.beginMethodVariable();
    CModEntry* methodEntry =
        registry.add(makeEntry(S::kMethodVariable, "Label", makeDefinition(0, "C")));
    EXPECT_EQ(methodEntry != nullptr, c.methodEntryAccepted);
    EXPECT_EQ(messages.numbers(), c.numbers);
  }
  setEntryRefused(false);
}

// Builds an entry as a query would name it. The caller hands ownership to addQueryEntry.
std::unique_ptr<CFormVariableModification> queryEntry(const char* name, const char* residues) {
  return std::make_unique<CFormVariableModification>(nullptr, name, CModEntry::kRegular,
                                                     makeDefinition(0, residues));
}

TEST(MethodBroadcast, QueryEntriesMeetRegisteredObserversAndTheirOwnQueryOnly) {
  RegistryMessages messages;
  std::vector<std::string> log;
  LoggingObserver observer("observer", &log);
  TestRegistry registry;
  registry.registerObserver(&observer);
  ASSERT_TRUE(registry.addQueryEntry(0, queryEntry("Phospho (ST)", "ST")));
  // Another query may name the same modification.
  ASSERT_TRUE(registry.addQueryEntry(1, queryEntry("Phospho (ST)", "ST")));
  EXPECT_TRUE(messages.numbers().empty());
  // The same query naming it twice: the earlier entry's name rule speaks.
  ASSERT_TRUE(registry.addQueryEntry(0, queryEntry("Phospho (ST)", "ST")));
  EXPECT_EQ(messages.numbers(), std::vector<int>{326});
  // One announcement for each of the three additions, including the one that drew the message.
  EXPECT_EQ(log.size(), 3u);
  // Query entries are not added to the observers, so the count stays at the one registered above.
  EXPECT_EQ(registry.observers().size(), 1u);
  // Message 326 does not refuse the entry: query 0 keeps both of the same name.
  EXPECT_EQ(registry.queryEntries(0).size(), 2u);
  EXPECT_EQ(registry.queryEntries(1).size(), 1u);
}

TEST(MethodBroadcast, QueryEntryRefusedByARegisteredVariableEntry) {
  TestRegistry registry;
  registry.beginMethodVariable();
  ASSERT_NE(registry.add(makeEntry(S::kMethodVariable, "Label", makeDefinition(0, "K"))),
            nullptr);
  EXPECT_FALSE(registry.addQueryEntry(3, queryEntry("Label", "K")));
  // A refused first entry must not leave an empty record for its query.
  EXPECT_FALSE(registry.hasQuery(3));
  setEntryRefused(false);
}

TEST(MethodBroadcast, LaterQuantitationEntryDisplacesQueryEntries) {
  RegistryMessages messages;
  TestRegistry registry;
  ASSERT_TRUE(registry.addQueryEntry(0, queryEntry("Label", "K")));
  ASSERT_TRUE(registry.addQueryEntry(0, queryEntry("Other", "R")));
  // Query 0 now holds Label, Other, Label, so the displacement has to remove two entries that are
  // not neighbours.
  ASSERT_TRUE(registry.addQueryEntry(0, queryEntry("Label", "K")));
  ASSERT_TRUE(registry.addQueryEntry(2, queryEntry("Label", "K")));
  // The second Label in query 0 has been reported by now, and only messages from the displacement
  // should count below.
  messages.clear();
  registry.beginMethodVariable();
  CModEntry* accepted =
      registry.add(makeEntry(S::kMethodVariable, "Label", makeDefinition(0, "K")));
  EXPECT_NE(accepted, nullptr);
  EXPECT_FALSE(entryRefused());
  EXPECT_TRUE(messages.numbers().empty());
  // Both Labels are gone from query 0 and Other stays.
  ASSERT_EQ(registry.queryEntries(0).size(), 1u);
  EXPECT_EQ(registry.queryEntries(0)[0]->name(), "Other");
  // Query 2 held nothing but Label, so its record disappears with it.
  EXPECT_FALSE(registry.hasQuery(2));
}

TEST(MethodBroadcast, RemovingAQueryAndDestroyingLeaveNothingBehind) {
  auto registry = std::make_unique<TestRegistry>();
  ASSERT_TRUE(registry->addQueryEntry(0, queryEntry("A", "K")));
  ASSERT_TRUE(registry->addQueryEntry(1, queryEntry("B", "R")));
  registry->removeQuery(0);
  EXPECT_FALSE(registry->hasQuery(0));
  // Asking for a removed query gives an empty list, not a failure.
  EXPECT_TRUE(registry->queryEntries(0).empty());
  // A later announcement walks only the remaining query.
  ASSERT_NE(registry->add(makeEntry(S::kFormVariable, "C", makeDefinition(0, "S"))), nullptr);
  // Destroys the registry while query 1 and a form entry are still in it, so a fault in the
  // teardown shows within this test.
  registry.reset();
}

}  // namespace
}  // namespace korvex::test
