#include "nph_korvex/driver/search_handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/driver/scoped_environment.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/driver/startup_doubles.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using test::Journal;
using test::RecordingDriver;
using test::RecordingProcess;
using test::SearchMessageRecorder;

class CollectingReporter : public CProgressReporterBase {
 public:
  // Gathers the child's output in text, where the tests can compare it.
  void putChar(char character) override { text += character; }
  std::string text;
};

// The permissions are replaced, not added to: the owner may read, write and run the file, others
// nothing.
void writeExecutable(const fs::path& path, const std::string& text) {
  test::writeFile(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

// ---------------------------------------------------------------- hand-over

TEST(NeedsRelaunch, AnyOfFiveFlags) {
  // Pointers to members let one loop try each flag alone, so a flag that is ignored fails its own
  // turn.
  bool CSearchParameters::*const flags[] = {
      &CSearchParameters::fragmentPeaksPresent, &CSearchParameters::tagQueriesPresent,
      &CSearchParameters::etagQueriesPresent, &CSearchParameters::compPresent,
      &CSearchParameters::seqPatternsPresent};
  Journal journal;
  for (bool CSearchParameters::*flag : flags) {
    CSearchParameters& parameters = getSearchParameters();
    // The parameters outlive a turn of the loop and may hold flags from earlier tests, so the five
    // are cleared before the first expectation.
    for (bool CSearchParameters::*other : flags) parameters.*other = false;
    // A new driver for each flag, because the relaunch mark cannot be cleared once it is set.
    RecordingDriver driver(journal);
    EXPECT_FALSE(driver.needsRelaunch());
    EXPECT_FALSE(driver.isRelaunch());
    parameters.*flag = true;
    EXPECT_TRUE(driver.needsRelaunch());
    EXPECT_TRUE(driver.isRelaunch());
    parameters.*flag = false;
    // needsRelaunch follows the flags as they stand now, while isRelaunch remembers the earlier
    // answer.
    EXPECT_FALSE(driver.needsRelaunch());
    EXPECT_TRUE(driver.isRelaunch());  // once set, it stays
  }
}

class RelaunchTest : public testing::Test {
 protected:
  // A driver that read argv the way the host does.
  std::unique_ptr<CExeDriver> parsed(std::vector<const char*> argv) {
    auto driver = std::make_unique<CExeDriver>(static_cast<int>(argv.size()), argv.data());
    std::unique_ptr<SearchProcess> process = std::make_unique<RecordingProcess>(m_journal);
    auto reporter = std::make_unique<CProgressReporterBase>();
    // Parsing takes both pointers by reference and may replace them. They end with this function;
    // only the driver is handed back.
    EXPECT_TRUE(driver->parseCommandLine(process, reporter));
    return driver;
  }
  // The stand-in child in place of this program, reading input.
  RelaunchCommand standIn(RelaunchCommand command, const std::string& input) {
    // The child's standard input. The command must have been made for F1.dat in m_dir, which the
    // expectation below checks; otherwise the child would read another file.
    test::writeFile(m_dir / "F1.dat.inp", input);
    // Only the program is exchanged. The arguments stay as makeRelaunchCommand built them, so the
    // child can echo them.
    command.program = test::builtProgram("KORVEX_RELAUNCH_STAND_IN");
    EXPECT_EQ(command.inputFile, (m_dir / "F1.dat").string() + ".inp");
    return command;
  }

  // A web server sets this variable for CGI programs. It is removed so that the drivers are parsed
  // as command-line runs wherever the tests run.
  test::ScopedEnvironment m_environment{{"GATEWAY_INTERFACE", nullptr}};
  Journal m_journal;
  SearchMessageRecorder m_messages;
  test::TempDir m_dir;
};

TEST_F(RelaunchTest, ModeWordsAndArguments) {
  struct Case {
    const char* modeWord;
    ProcessKind kind;
    const char* childMode;
  };
  // The child's mode word is the parent's with the 4 bit set: 1 becomes 5, 4097 (0x1001) becomes
  // 4101 and 20481 (0x5001) becomes 20485. The other bits are passed on unchanged.
  const Case cases[] = {
      {"1", ProcessKind::kStandalone, "5"},
      {"4097", ProcessKind::kClusterMaster, "4101"},    // 0x1005
      {"20481", ProcessKind::kClusterMaster, "20485"},  // 0x5005: cluster mode 2
      // A split asked of a computer that is no master: the child, which
      // writes the results file, is asked the same and says it ran alone.
      {"20481", ProcessKind::kStandalone, "20485"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modeWord);
    // The session ID holds a space and a semicolon and must stay a single argument.
    auto driver = parsed({"nph-korvex", c.modeWord, "-commandline", "--sessionID", "s 1;x"});
    RecordingProcess process(m_journal, c.kind);
    const RelaunchCommand command = makeRelaunchCommand(*driver, process, "dir/F1.dat");
    // The job number 42 comes from RecordingProcess, and it is placed before the options that the
    // user gave.
    EXPECT_EQ(command.arguments,
              (std::vector<std::string>{"nph-korvex1", c.childMode, "--jobNumber", "42",
                                        "-commandline", "--sessionID", "s 1;x"}));
    EXPECT_EQ(command.inputFile, "dir/F1.dat.inp");
    // On Linux this link names the running program, here the test binary itself.
    EXPECT_EQ(command.program, fs::read_symlink("/proc/self/exe").string());
  }
  // "-f" and its value come before "-commandline" in the child's arguments, although the user
  // typed them after it. The space in the path does not split it.
  auto withFile = parsed({"nph-korvex", "1", "-commandline", "-f", "out dir/r.dat", "-batch"});
  RecordingProcess process(m_journal);
  EXPECT_EQ(makeRelaunchCommand(*withFile, process, "x").arguments,
            (std::vector<std::string>{"nph-korvex1", "5", "--jobNumber", "42", "-f",
                                      "out dir/r.dat", "-commandline", "-batch"}));
}

// The child reads the intermediate file, gets the options as words of their
// own (no shell reads them), and its output reaches the reporter; its exit
// status is the result.
TEST_F(RelaunchTest, StandInChildRunsWithArgvAndInput) {
  auto driver = parsed({"nph-korvex", "1", "-commandline", "--sessionID", "a b;touch pwned"});
  RecordingProcess process(m_journal);
  const std::string name = (m_dir / "F1.dat").string();
  const RelaunchCommand command =
      standIn(makeRelaunchCommand(*driver, process, name), "7\nquery line\n");
  CollectingReporter reporter;
  const int status = runRelaunchedSearch(command, reporter);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(reporter.text,
            "[nph-korvex1][5][--jobNumber][42][-commandline][--sessionID][a b;touch pwned]\n"
            "query line\n");
  // A shell reading the session ID would have run "touch pwned" and left this file in the working
  // directory.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_TRUE(m_messages.numbers().empty());
}

TEST_F(RelaunchTest, SilentOrMissingChildIs508) {
  auto driver = parsed({"nph-korvex", "1", "-commandline"});
  RecordingProcess process(m_journal);
  const std::string name = (m_dir / "F1.dat").string();
  CollectingReporter reporter;
  // "silent" without a number makes the child end with status 0 and no output. That counts as a
  // search that never started: message 508 and result 254.
  const RelaunchCommand silent = standIn(makeRelaunchCommand(*driver, process, name), "silent\n");
  EXPECT_EQ(runRelaunchedSearch(silent, reporter), 254);
  EXPECT_EQ(m_messages.numbers(), std::vector<int>{508});

  // Cleared so that the next 508 can only come from the missing program.
  m_messages.clear();
  RelaunchCommand missing = silent;
  missing.program = (m_dir / "no-such-program").string();
  EXPECT_EQ(runRelaunchedSearch(missing, reporter), 254);
  EXPECT_EQ(m_messages.numbers(), std::vector<int>{508});
  EXPECT_EQ(tessolin::CErrorReporter::exitCodeFor(508), 254);
  EXPECT_TRUE(reporter.text.empty());
}

// A child that ran and failed without a word keeps its own status: the
// parent does not claim it could not start it.
TEST_F(RelaunchTest, SilentFailingChildKeepsItsStatus) {
  auto driver = parsed({"nph-korvex", "1", "-commandline"});
  RecordingProcess process(m_journal);
  const std::string name = (m_dir / "F1.dat").string();
  CollectingReporter reporter;
  // Here the silent child ends with 3. A status other than 0 is returned as it is, without message
  // 508.
  const RelaunchCommand failing = standIn(makeRelaunchCommand(*driver, process, name), "silent 3\n");
  EXPECT_EQ(runRelaunchedSearch(failing, reporter), 3);
  EXPECT_TRUE(m_messages.numbers().empty());
}

// A relaunched child never hands its search on (each child would start
// another); the parent decides from the whole query set, so flags gathered
// after the first over-limit mass still count.
TEST_F(RelaunchTest, OnlyTheParentRelaunchesDecidedFromAllQueries) {
  CSearchParameters& parameters = getSearchParameters();
  parameters.fragmentPeaksPresent = true;
  // Mode 5 carries the 4 bit that marks a relaunched child, so the flag set above must not make it
  // hand the search on.
  auto child = parsed({"nph-korvex", "5", "-commandline"});
  EXPECT_FALSE(child->needsRelaunch());
  EXPECT_FALSE(child->decideRelaunch());

  parameters.fragmentPeaksPresent = false;
  auto parent = parsed({"nph-korvex", "1", "-commandline"});
  EXPECT_FALSE(parent->decideRelaunch());  // no query asked
  EXPECT_FALSE(parent->needsRelaunch());
  // The flag is set after the parent has already answered no, and the next decision must see it.
  parameters.fragmentPeaksPresent = true;
  EXPECT_TRUE(parent->decideRelaunch());
  // Reset because the parameters live on after this test.
  parameters.fragmentPeaksPresent = false;
}

// ------------------------------------------------------------------ clean-up

class CleanUpTest : public testing::Test {
 protected:
  std::string base(const std::string& name) const { return (m_dir / name).string(); }
  void touch(const std::string& name, const std::string& text = "") const {
    test::writeFile(m_dir / name, text);
  }
  // Bare names in a set, so the order in which the directory is listed does not matter.
  std::set<std::string> left() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // The results file, its companions and every temporary file.
  void fullTree(const std::string& name, const std::string& content) const {
    touch(name, content);
    // The three ".que." names are chunk files; the two with ".mgf" are the library files that can
    // be kept on request.
    for (const char* extra :
         {".flg", ".inp", ".tmp", ".tmp.unsort", ".que.1", ".que.2.mgf", ".que.x.mgf.txt"}) {
      touch(name + extra);
    }
    // Taken from the code under test, so a suffix added there is covered here without a change.
    for (const std::string_view suffix : temporarySectionSuffixes()) {
      touch(name + "." + std::string(suffix));
    }
  }

  test::TempDir m_dir;
};

// Pins the list itself, since fullTree builds its files from it and would not notice a lost
// suffix.
TEST_F(CleanUpTest, SuffixList) {
  EXPECT_EQ(temporarySectionSuffixes().size(), 14u);
  EXPECT_EQ(temporarySectionSuffixes().front(), "sumque");
  EXPECT_EQ(temporarySectionSuffixes().back(), "pip");
}

TEST_F(CleanUpTest, IncompleteRemovesTheFileAndMarkerKeepsInp) {
  fullTree("F1.DAT", "data");
  touch("F1.DAT.que");  // not a chunk file
  touch("other.que.1");
  // The first argument says whether the search completed. As it did not, the results file and its
  // ".flg" go too, while ".inp" stays. The upper-case ending ".DAT" still counts as a results
  // file.
  removeTemporaryFiles(false, base("F1.DAT"), false, 0);
  EXPECT_EQ(left(), (std::set<std::string>{"F1.DAT.inp", "F1.DAT.que", "other.que.1"}));
}

// The same names go whether the upload's copy is freed in turn or behind
// (a search's own end): none is left for the caller to find.
TEST_F(CleanUpTest, CompleteRemovesInpOnlyWhenTheFileHoldsSomething) {
  for (const bool freeingBehind : {false, true}) {
    SCOPED_TRACE(freeingBehind);
    // Both halves of the loop use the same directory, so it is emptied before each tree is built.
    fs::remove_all(m_dir.path());
    fs::create_directories(m_dir.path());
    fullTree("F1.dat", "data");
    removeTemporaryFiles(true, base("F1.dat"), false, 0, freeingBehind);
    EXPECT_EQ(left(), (std::set<std::string>{"F1.dat", "F1.dat.flg"}));

    fs::remove_all(m_dir.path());
    fs::create_directories(m_dir.path());
    // An empty results file keeps its ".inp", even though the search is reported complete.
    fullTree("F2.dat", "");
    removeTemporaryFiles(true, base("F2.dat"), false, 0, freeingBehind);
    EXPECT_EQ(left(), (std::set<std::string>{"F2.dat", "F2.dat.flg", "F2.dat.inp"}));
  }
}

TEST_F(CleanUpTest, LibraryFilesKeptOnRequest) {
  fullTree("F1.dat", "data");
  // The 1 keeps the chunk files with ".mgf" in their names; the plain ".que.1" still goes.
  removeTemporaryFiles(true, base("F1.dat"), false, 1);
  EXPECT_EQ(left(), (std::set<std::string>{"F1.dat", "F1.dat.flg", "F1.dat.que.2.mgf",
                                           "F1.dat.que.x.mgf.txt"}));
}

TEST_F(CleanUpTest, OnlyResultsFilesOrAGivenName) {
  fullTree("r.txt", "data");
  const std::set<std::string> before = left();
  // "r.txt" does not end in ".dat" and was not given by the user, so nothing is touched. An empty
  // name is ignored too, even with the flag set.
  removeTemporaryFiles(false, base("r.txt"), false, 0);
  EXPECT_EQ(left(), before);
  removeTemporaryFiles(false, "", true, 0);
  EXPECT_EQ(left(), before);
  removeTemporaryFiles(false, base("r.txt"), true, 0);  // given by -f
  EXPECT_EQ(left(), (std::set<std::string>{"r.txt.inp"}));

  touch(".dat.tmp");
  removeTemporaryFiles(false, ".dat", false, 0);  // four characters: no results file
  EXPECT_TRUE(fs::exists(m_dir / ".dat.tmp"));
}

// The name is text, never a pattern.
TEST_F(CleanUpTest, BaseHoldingAStar) {
  touch("a*.dat.que.1");
  touch("ab.dat.que.1");
  touch("a*.dat.tmp");
  touch("ab.dat.tmp");
  // As a pattern "a*.dat" would also match the "ab.dat" files. Only the names that really contain
  // the star may go.
  removeTemporaryFiles(true, base("a*.dat"), false, 0);
  EXPECT_EQ(left(), (std::set<std::string>{"ab.dat.que.1", "ab.dat.tmp"}));
}

// ----------------------------------------------------------- request checks

class EmailTest : public testing::Test {
 protected:
  // A verification script that records its arguments and exits with status.
  std::string script(int status) const {
    const fs::path path = m_dir / "verify.pl";
    // printf repeats its format for each argument, so two arguments would be recorded as "a|b|".
    // The file is overwritten on each run and shows the latest call only.
    writeExecutable(path, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + (m_dir / "seen").string() +
                              "\"\nexit " + std::to_string(status) + "\n");
    return path.string();
  }
  std::string seen() const { return test::readFile(m_dir / "seen"); }

  test::TempDir m_dir;
  SearchMessageRecorder m_messages;
};

// A missing script switches the checks off: even an empty address passes, which gives message 380
// when the script exists.
TEST_F(EmailTest, WithoutTheScriptEverythingPasses) {
  const std::string none = (m_dir / "none.pl").string();
  EXPECT_TRUE(checkEmailAddress("", none));
  EXPECT_TRUE(checkEmailAddress("a,b", none));
  EXPECT_TRUE(m_messages.numbers().empty());
}

TEST_F(EmailTest, AddressChecks) {
  // This script accepts what it is given, so a message in the cases below comes from the address
  // checks, not from its status.
  const std::string path = script(0);
  struct Case {
    std::string address;
    std::vector<int> messages;
  };
  // An empty address gives 380, a forbidden character 378. Blanks are refused inside the address
  // but trimmed at its ends. The escape "\x7f" ends before the "m", which is no hex digit.
  const Case cases[] = {
      {"", {380}},
      {"a,b@example.org", {378}},
      {"a b@example.org", {378}},
      {"a@example.org;x", {378}},
      {"a@exa\x7fmple.org", {378}},
      {"(a)@example.org", {378}},
      {"  ann@example.org \t", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    m_messages.clear();
    EXPECT_EQ(checkEmailAddress(c.address, path), c.messages.empty());
    EXPECT_EQ(m_messages.numbers(), c.messages);
  }
  // The accepted address is the last case, so the file holds its argument.
  EXPECT_EQ(seen(), "ann@example.org|");  // trimmed, one argument
  EXPECT_EQ(tessolin::CErrorReporter::exitCodeFor(380), 126);
}

TEST_F(EmailTest, ScriptStatusTable) {
  for (int status = 0; status <= 9; ++status) {
    SCOPED_TRACE(status);
    const std::string path = script(status);
    m_messages.clear();
    // Status 9 is accepted like 0. The others give message 371 + status: 1 gives 372 and 8 gives
    // 379.
    const bool accepted = status == 0 || status == 9;
    EXPECT_EQ(checkEmailAddress(" ann@example.org", path), accepted);
    if (accepted) {
      EXPECT_TRUE(m_messages.numbers().empty());
    } else {
      // Asserted, because the next line reads the first recorded message.
      ASSERT_EQ(m_messages.numbers(), std::vector<int>{371 + status});
      // The message quotes the address as it was typed, with its leading space, although the
      // script receives it trimmed.
      EXPECT_EQ(m_messages.messages[0].args, std::vector<std::string>{" ann@example.org"});
    }
  }
}

// Characters a shell would act on reach the script as plain text.
TEST_F(EmailTest, NoShellBetweenFormAndScript) {
  const std::string path = script(0);
  // None of these characters is refused by the address checks, so the address gets as far as the
  // script and must arrive unchanged as one argument.
  const std::string address = "a&touch${IFS}pwned|x'$HOME'%^*?{}@example.org";
  EXPECT_TRUE(checkEmailAddress(address, path));
  EXPECT_EQ(seen(), address + "|");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(m_dir / "pwned"));
}

class AdvertTest : public testing::Test {
 protected:
  std::string path() const { return (m_dir / "adverts").string(); }
  test::TempDir m_dir;
  SearchMessageRecorder m_messages;
};

TEST_F(AdvertTest, EveryLineIsShownOverSeededDraws) {
  test::writeFile(m_dir / "adverts", "one\ntwo\nthree\nfour\nfive\n");
  std::set<std::string> shown;
  // The seeds are fixed, so the same lines are drawn on every run. Each draw must give exactly one
  // message 381 with the line, without its line end, as first argument.
  for (unsigned seed = 0; seed < 200; ++seed) {
    m_messages.clear();
    showAdvertLine(seed, path());
    ASSERT_EQ(m_messages.numbers(), std::vector<int>{381});
    shown.insert(m_messages.messages[0].args[0]);
  }
  EXPECT_EQ(shown, (std::set<std::string>{"one", "two", "three", "four", "five"}));
}

// An empty line and a missing file are both passed over without a message.
TEST_F(AdvertTest, EmptyLineOrNoFileShowsNothing) {
  test::writeFile(m_dir / "adverts", "\n");
  showAdvertLine(1, path());
  showAdvertLine(2, (m_dir / "missing").string());
  EXPECT_TRUE(m_messages.numbers().empty());
}

TEST_F(AdvertTest, UnreadableFileIs382) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test::writeFile(m_dir / "adverts", "one\n");
  // Without permissions the file exists but cannot be opened. Unlike a missing file, that is
  // reported.
  fs::permissions(m_dir / "adverts", fs::perms::none);
  showAdvertLine(1, path());
  EXPECT_EQ(m_messages.numbers(), std::vector<int>{382});
}

}  // namespace
}  // namespace korvex
