// CProcessHost::checkUserRights over session files of a temporary
// installation, with security on and off.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/security/kx_session.h"
#include "kxparser/security/security_installation.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/scoped_environment.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/driver/startup_doubles.h"
#include "support/control_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using test::Journal;
using test::RecordingDriver;
using test::RecordingProcess;
using test::ScopedEnvironment;
using test::SearchMessageRecorder;
using test::SecurityInstallation;
using test::sessionDataXml;
using test::taskXml;

// Each test writes session, option and user files into a temporary installation, loads the session
// into a CProcessHost and calls checkUserRights, which answers true or false and records a
// numbered message for a refusal. The search being judged lives in the shared objects behind
// getOptions and getSearchParameters, and a check that passes may write to both, so tests reset or
// set them before checking. useSession has to come before check, because the host judges the
// search by the session it holds. The session belongs to user 20, whom the user file lists as
// "ann".
constexpr int kUserId = 20;

// Holds one host for each test, built on recording doubles for driver and process. gtest creates a
// new fixture object per test, but the search options and parameters outlive it, which is why they
// are reset at both ends.
class UserRightsTest : public testing::Test {
 protected:
  void SetUp() override {
    resetSearch();
    m_host = std::make_unique<CProcessHost>(std::make_unique<RecordingDriver>(m_journal),
                                            std::make_unique<CProgressReporterBase>());
    m_host->setProcess(std::make_unique<RecordingProcess>(m_journal));
    // taskXml takes a task number, a type and an optional list of values. This file holds only
    // task 1; the tasks a test depends on are written into the session itself.
    m_installation.writeConfig(
        "security_tasks.xml",
        test::securityDocument("security_tasks", "<kxs:tasks>" + taskXml(1, 0) + "</kxs:tasks>"));
    // Users 2, 20 and 25 exist. Ids 5 and 29 are left out on purpose, since
    // SubmittingAsAnotherUser expects different results for those two.
    m_installation.writeConfig(
        "user.xml", test::usersFile(30, test::userXml(2, "two") + test::userXml(20, "ann") +
                                            test::userXml(25, "other")));
  }
  void TearDown() override {
    m_host.reset();
    resetSearch();
  }
  // Sets the fields these tests change to a search that passes with searcher() tasks: MS/MS,
  // Trypsin, SwissProt, no quantitation. The user id "0" stands for the session's own user, and
  // the form name and address differ from those in user.xml, so a test can see which source won.
  static void resetSearch() {
    getOptions().setDefaults();
    CSearchParameters& parameters = getSearchParameters();
    parameters.searchKind = kSearchMis;
    parameters.enzymeName = "Trypsin";
    parameters.quantitationMethod.clear();
    parameters.databaseNames = {"SwissProt"};
    parameters.userId = "0";
    parameters.userName = "form name";
    parameters.userEmail = "form@example.org";
  }

  // A user session with security on (the installation's options) or off
  // (the session alone says so).
  void useSession(bool security, const std::string& tasks) {
    // The flag goes into the options file and the session file with the same value. Both must be
    // written before the kx_session is built, because it is loaded from this installation by its
    // name "s".
    m_installation.writeOptions({{"securityEnabled", security ? "true" : "false"}});
    m_installation.writeSession("s",
                                sessionDataXml({{"fullUserName", "Ann Smith"},
                                                {"securityEnabled", security ? "true" : "false"},
                                                {"userID", std::to_string(kUserId)}},
                                               tasks));
    m_host->setSession(std::make_unique<tessolin::kx_session>("s", m_installation.environment()));
    // ASSERT_TRUE returns from the function that contains it, so this helper has to return void.
    // It ends only the helper; the calling test goes on to its next line.
    ASSERT_TRUE(m_host->session()->isOk()) << m_host->session()->lastText();
  }
  bool check() {
    // Without the clear, numbers() would still hold messages from an earlier check in the same
    // test, and the comparisons with exact lists would fail.
    m_messages.clear();
    return m_host->checkUserRights();
  }

  // Tasks an ordinary MS/MS searcher of SwissProt holds.
  static std::string searcher() { return taskXml(2, 0) + taskXml(10, 10, {"SwissProt"}); }

  // Declared before m_host, so it is destroyed after it: the driver and process doubles owned by
  // the host are built on this journal.
  Journal m_journal;
  SecurityInstallation m_installation;
  SearchMessageRecorder m_messages;
  std::unique_ptr<CProcessHost> m_host;
};

// Task 2 permits MS/MS and sequence queries, task 1 permits peptide mass fingerprints, and task 10
// lists the permitted databases. The enzyme "NONE" needs a further task, which is task 3 for
// MS/MS. Each refused case lacks exactly one right, so exactly one message is expected.
TEST_F(UserRightsTest, SearchKindsEnzymesAndDatabases) {
  struct Case {
    const char* name;
    int kind;
    const char* enzyme;
    std::string tasks;
    std::vector<int> messages;
  };
  const Case cases[] = {
      {"msms allowed", kSearchMis, "Trypsin", searcher(), {}},
      {"database not permitted",
       kSearchMis,
       "Trypsin",
       taskXml(2, 0) + taskXml(10, 10, {"NCBI"}),
       {443}},
      {"no msms", kSearchSq, "Trypsin", taskXml(10, 10, {"SwissProt"}), {444}},
      {"no pmf", kSearchPmf, "Trypsin", searcher(), {445}},
      {"no enzyme msms", kSearchMis, "NONE", searcher(), {446}},
      {"no enzyme msms granted", kSearchMis, "NONE", searcher() + taskXml(3, 0), {}},
      {"no enzyme pmf", kSearchPmf, "NONE", searcher() + taskXml(1, 0), {447}},
      {"pmf with enzyme needs task 1 only",
       kSearchPmf,
       "Trypsin",
       taskXml(1, 0) + taskXml(10, 10, {"SwissProt"}),
       {}},
      {"enzyme compared exactly", kSearchMis, "none", searcher(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only kind and enzyme are set per case. The first check passes and turns the user id "0" into
    // "20", which is the session's own id, so later cases are not refused over the user.
    getSearchParameters().searchKind = c.kind;
    getSearchParameters().enzymeName = c.enzyme;
    useSession(true, c.tasks);
    EXPECT_EQ(check(), c.messages.empty());
    EXPECT_EQ(m_messages.numbers(), c.messages);
  }
  // With security off every one of these passes.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("off: ") + c.name);
    getSearchParameters().searchKind = c.kind;
    getSearchParameters().enzymeName = c.enzyme;
    // The session has no tasks at all here, so nothing but the disabled security can let these
    // searches through.
    useSession(false, "");
    EXPECT_TRUE(check());
    EXPECT_TRUE(m_messages.numbers().empty());
  }
}

TEST_F(UserRightsTest, RefusalMessagesNameTheUserAndEndTheProcess) {
  // The session permits NCBI while the search still asks for SwissProt, which yields message 443
  // with the full name, the user id and the refused database.
  useSession(true, taskXml(2, 0) + taskXml(10, 10, {"NCBI"}));
  EXPECT_FALSE(check());
  ASSERT_EQ(m_messages.messages.size(), 1u);
  EXPECT_EQ(m_messages.messages[0].args,
            (std::vector<std::string>{"Ann Smith", "20", "SwissProt"}));
  // A POSIX exit status keeps only 8 bits, so message numbers this large cannot be used directly.
  // Both come out 254 lower: 443 gives 189 and 446 gives 192.
  EXPECT_EQ(tessolin::CErrorReporter::exitCodeFor(443), 189);
  EXPECT_EQ(tessolin::CErrorReporter::exitCodeFor(446), 192);
  // Apart from 12, these are the numbers the tests in this file expect from checkUserRights. A new
  // refusal number belongs in this list too, since a refusal has to end the process.
  for (const int number : {440, 443, 444, 445, 446, 447, 449, 363, 530, 531, 12, 559}) {
    EXPECT_TRUE(isStoppingMessage(number)) << number;
  }
}

// A task's value is assigned, whether it lowers or raises the limit: task 11 takes maxVarMods from
// 9 down to 4, while task 12 takes maxEtVarMods from 1 up to 2.
TEST_F(UserRightsTest, TaskValuesReplaceLimits) {
  EngineOptions& options = getOptions();
  options.maxQueries = 1000;
  options.maxVarMods = 9;
  options.maxEtVarMods = 1;
  options.errTolMaxAccessions = 50;
  getSearchParameters().enzymeName = "NONE";
  // Task 3 is needed only because the enzyme is "NONE"; without it the check would stop at message
  // 446. Tasks 7 and 51 both set maxQueries, and 51 counts only for a search without enzyme.
  useSession(true, searcher() + taskXml(3, 0) + taskXml(7, 1, {"300"}) + taskXml(51, 1, {"40"}) +
                       taskXml(8, 1, {"3600"}) + taskXml(11, 1, {"4"}) + taskXml(12, 1, {"2"}) +
                       taskXml(50, 1, {"10"}) + taskXml(6, 1, {"-5"}));
  ASSERT_TRUE(check());
  EXPECT_EQ(options.maxQueries, 40);  // no enzyme: task 51 after task 7
  EXPECT_EQ(options.maxVarMods, 4);
  EXPECT_EQ(options.maxEtVarMods, 2);
  EXPECT_EQ(options.errTolMaxAccessions, 10);
  EXPECT_EQ(m_host->maxExecutionSeconds(), 3600);
  EXPECT_EQ(m_host->highestPriority(), -5);

  // Same session, second check: with an enzyme task 51 no longer applies, so maxQueries goes from
  // 40 back up to the 300 of task 7.
  getSearchParameters().enzymeName = "Trypsin";
  ASSERT_TRUE(check());
  EXPECT_EQ(options.maxQueries, 300);
}

// A task that carries no value (a plain task, an empty list) leaves the
// limit as it was.
TEST_F(UserRightsTest, TaskWithoutValueChangesNothing) {
  getOptions().maxQueries = 1000;
  getOptions().maxSearchesPerUser = 3;
  // Tasks 7 and 8 are written with type 0 and task 5 with type 4 but no values. Reading the
  // missing value as 0 would overwrite the limits of 1000 and 3 set above.
  useSession(true, searcher() + taskXml(7, 0) + taskXml(5, 4) + taskXml(8, 0));
  ASSERT_TRUE(check());
  EXPECT_EQ(getOptions().maxQueries, 1000);
  EXPECT_EQ(getOptions().maxSearchesPerUser, 3);
  EXPECT_EQ(m_host->maxExecutionSeconds(), 0);
}

// Tasks 52 and 53 restrict instead of granting: holding 53 forbids quantitation, and 52 caps the
// number of databases. Both apply even with security off, as each session here shows.
TEST_F(UserRightsTest, QuantitationAndDatabaseCount) {
  struct Case {
    const char* method;
    std::vector<std::string> databases;
    std::vector<int> messages;
  };
  const Case cases[] = {
      {"", {"SwissProt"}, {}},
      {"None", {"SwissProt"}, {}},  // exactly "None" is no quantitation
      {"none", {"SwissProt"}, {530}},
      {"iTRAQ", {"SwissProt"}, {530}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    getSearchParameters().quantitationMethod = c.method;
    useSession(false, taskXml(53, 0));
    EXPECT_EQ(check(), c.messages.empty());
    EXPECT_EQ(m_messages.numbers(), c.messages);
  }
  getSearchParameters().quantitationMethod.clear();
  getSearchParameters().databaseNames = {"A", "B", "C"};
  // The cap is 2 and three databases are asked for, so message 531 carries the limit "2" and then
  // the count "3". Two databases, exactly the cap, pass below under the same session.
  useSession(false, taskXml(52, 2, {"2"}));
  EXPECT_FALSE(check());
  ASSERT_EQ(m_messages.numbers(), std::vector<int>{531});
  EXPECT_EQ(m_messages.messages[0].args, (std::vector<std::string>{"Ann Smith", "2", "3"}));
  getSearchParameters().databaseNames = {"A", "B"};
  EXPECT_TRUE(check());
}

// Task 22 permits submitting under another user's id. When the id is accepted and its user is
// found, name and address come from user.xml: the result is "ann", not the session's full name
// "Ann Smith". Refusals leave the name and address of the form in place.
TEST_F(UserRightsTest, SubmittingAsAnotherUser) {
  struct Case {
    const char* name;
    bool security;
    const char* userId;
    std::string extraTasks;
    std::vector<int> messages;
    std::string userIdAfter;
    std::string userName;
    std::string userEmail;
  };
  const Case cases[] = {
      {"0 is the session's user", true, "0", "", {}, "20", "ann", "ann@example.org"},
      {"own id needs no task 22", true, "20", "", {}, "20", "ann", "ann@example.org"},
      {"another id without task 22", true, "25", "", {449}, "25", "form name", "form@example.org"},
      {"another id, security on",
       true,
       "25",
       taskXml(22, 0),
       {},
       "25",
       "other",
       "other@example.org"},
      {"id 2 takes its user", true, "2", taskXml(22, 0), {}, "2", "two", "two@example.org"},
      {"system id 5 keeps the form",
       true,
       "5",
       taskXml(22, 0),
       {},
       "5",
       "form name",
       "form@example.org"},
      {"unknown user", true, "29", taskXml(22, 0), {559}, "29", "form name", "form@example.org"},
      {"security off keeps the form", false, "25", "", {}, "25", "form name", "form@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A passing check overwrites the id, name and address in the shared parameters, so each case
    // has to start again from the form values.
    resetSearch();
    getSearchParameters().userId = c.userId;
    useSession(c.security, searcher() + c.extraTasks);
    EXPECT_EQ(check(), c.messages.empty());
    EXPECT_EQ(m_messages.numbers(), c.messages);
    const CSearchParameters& parameters = getSearchParameters();
    EXPECT_EQ(parameters.userId, c.userIdAfter);
    EXPECT_EQ(parameters.userName, c.userName);
    EXPECT_EQ(parameters.userEmail, c.userEmail);
  }
}

// A refusal names the user it is about by the name the session has: the
// full name, else the user name a lab's login may write alone.
TEST_F(UserRightsTest, ARefusalNamesTheUserWhateverNameTheSessionHas) {
  const struct {
    std::vector<std::pair<std::string, std::string>> names;
    const char* shown;
  } cases[] = {
      {{{"fullUserName", "Ann Smith"}, {"userName", "ann"}}, "Ann Smith"},
      {{{"userName", "ann"}}, "ann"},
      {{}, "user 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    resetSearch();
    // Id 25 without task 22 is refused with 449 in every case, so the cases differ only in the
    // name that the message shows.
    getSearchParameters().userId = "25";
    m_installation.writeOptions({{"securityEnabled", "true"}});
    // (in the order the session schema gives its elements)
    std::vector<std::pair<std::string, std::string>> values = {{"securityEnabled", "true"},
                                                               {"userID", std::to_string(kUserId)}};
    // The full name goes in front and the user name at the end. With both present the order is
    // fullUserName, securityEnabled, userID, userName.
    for (const auto& [key, name] : c.names) {
      if (key == "fullUserName") {
        values.insert(values.begin(), {key, name});
      } else {
        values.emplace_back(key, name);
      }
    }
    m_installation.writeSession("s", sessionDataXml(values, searcher()));
    m_host->setSession(std::make_unique<tessolin::kx_session>("s", m_installation.environment()));
    ASSERT_TRUE(m_host->session()->isOk()) << m_host->session()->lastText();
    EXPECT_FALSE(check());
    ASSERT_EQ(m_messages.numbers(), std::vector<int>{449});
    // The arguments are the shown name, the session's own id 20 and the requested id 25. With no
    // name in the session, the first one is built from the id as "user 20".
    EXPECT_EQ(m_messages.messages[0].args, (std::vector<std::string>{c.shown, "20", "25"}));
  }
}

TEST_F(UserRightsTest, InvalidSessionAsksForALogin) {
  ScopedEnvironment environment{{"HTTP_REFERER", "http://host/search?a=1&b=2"}};
  m_installation.writeOptions({{"securityEnabled", "true"}});
  // No session file named "missing" is written, so the session loads as not ok. The refusal is
  // then 440, whose first argument is the referring page.
  m_host->setSession(
      std::make_unique<tessolin::kx_session>("missing", m_installation.environment()));
  ASSERT_FALSE(m_host->session()->isOk());
  EXPECT_FALSE(check());
  ASSERT_EQ(m_messages.numbers(), std::vector<int>{440});
  // Plain here: the browser text encodes an argument inside a link, so
  // the referer ends up encoded once.
  EXPECT_EQ(m_messages.messages[0].args[0], "http://host/search?a=1&b=2");
}

TEST_F(UserRightsTest, ClusterNodeIsNotChecked) {
  // Replaces the process from SetUp with a cluster node. A fingerprint search under a session
  // without tasks would otherwise be refused with 445, so passing shows that the checks were
  // skipped.
  m_host->setProcess(std::make_unique<RecordingProcess>(m_journal, ProcessKind::kNodeSplitByQuery));
  getSearchParameters().searchKind = kSearchPmf;
  useSession(true, "");
  EXPECT_TRUE(check());
  EXPECT_TRUE(m_messages.numbers().empty());
}

// Task 5 sets the per-client limit for this search, even where the option
// had none, and the client's running searches count against it.
TEST_F(UserRightsTest, SearchesPerClient) {
  test::TempDir dir;
  const std::filesystem::path data = dir / "data";
  std::filesystem::create_directories(data);
  test::ControlFileWriter writer;
  writer.addDatabase({.name = "SwissProt", .sequenceCount = 10});
  for (int k = 0; k < 2; ++k) {
    tessolin::CONTROL_FILE_JOB& entry = writer.entry(0, 0, k);
    test::fillRunningEntry(entry, 100 + k, "MIS", 30 + 20 * k);
    tessolin::setFieldText(entry.clientAddress, "10.0.0.7");
  }
  writer.write(data / "korvex.control");
  // The host receives only the address of these options, so they must stay alive for as long as
  // checks are made.
  const tessolin::kx_korvexoptions controlOptions = test::makeDataOptions(data);
  m_host->setControlFileOptions(&controlOptions);
  getOptions().maxSearchesPerUser = 0;

  ScopedEnvironment environment{{"REMOTE_ADDR", "10.0.0.7"}};
  useSession(true, searcher() + taskXml(5, 1, {"2"}));
  // Two jobs are running and the limit is 2, so reaching the limit is already a refusal. With a
  // limit of 3 the same two jobs leave room for this search.
  EXPECT_FALSE(check());
  ASSERT_EQ(m_messages.numbers(), std::vector<int>{363});
  EXPECT_EQ(m_messages.messages[0].args, (std::vector<std::string>{"2", "50"}));
  // The option holds the task's value even though this search was refused.
  EXPECT_EQ(getOptions().maxSearchesPerUser, 2);

  useSession(true, searcher() + taskXml(5, 1, {"3"}));
  EXPECT_TRUE(check());
  // From another address neither running job counts, so the limit of 2 that refused the first
  // search lets this one pass.
  environment.set("REMOTE_ADDR", "10.0.0.8");
  useSession(true, searcher() + taskXml(5, 1, {"2"}));
  EXPECT_TRUE(check());
}

TEST_F(UserRightsTest, TaskIsMarkedRunning) {
  test::TempDir dir;
  const test::CreatedTask task = test::createTaskInOwnList(dir.path());
  ASSERT_EQ(task.errorCode, 0);
  const tessolin::TaskListSetup& setup = task.setup;
  const std::uint64_t id = task.taskId;
  // The host owns its own record object for the task. A check that passes must store the running
  // state in the task list, not only in that object.
  m_host->setTaskRecord(std::make_unique<tessolin::kx_uniquetask>(id, setup));
  useSession(true, searcher());
  ASSERT_TRUE(check());
  // A second object with the same id and setup reads the stored list, so it sees the state only if
  // the host really saved it.
  const tessolin::kx_uniquetask reread(id, setup);
  EXPECT_EQ(reread.getState(), tessolin::kTaskRunning);
  EXPECT_EQ(reread.getRecord().jobNumber, 42);
}

}  // namespace
}  // namespace korvex
