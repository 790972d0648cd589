// The help search index actions: htdig.conf rewritten against a golden
// file, and the rebuild run by msi-host over stub tools that print their
// arguments into the build log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/korvex_msi_ca/htdig_index.h"
#include "installer/korvex_msi_ca/product_actions.h"
#include "installer/msi_support/session_test_fixture.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// Compared word for word: the rebuild tests want it absent after a full run and exactly once when
// a tool fails, and the timeout test wants it as the action's last line.
constexpr const char* kRebuildWarning =
    "Rebuilding the help indexes did not complete successfully. The online help text search "
    "facility may not function correctly.";

void writeScript(const fs::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body);
  // fs::permissions replaces the whole mode by default, so the script ends as 0700 and can be
  // executed.
  fs::permissions(path, fs::perms::owner_all);
}

// A tool that prints its name and arguments.
void writeStub(const fs::path& path) { writeScript(path, "echo \"$(basename \"$0\") $*\"\n"); }

// Every test starts with four working stubs. The session file gets their paths only when runIndex
// is called, so a test can break one tool by changing its entry in the map first.
class HtDigActions : public ProductActions {
 protected:
  void SetUp() override {
    ProductActions::SetUp();
    for (const char* tool : {"htdig", "htmerge", "htnotify", "htfuzzy"}) {
      tools[tool] = (tools_dir() / tool).string();
      writeStub(tools[tool]);
    }
  }
  fs::path tools_dir() const { return m_tree / "htdig"; }
  fs::path conf() const { return tools_dir() / "htdig.conf"; }
  ActionRun runIndex(const std::vector<std::string>& settingsThenActions) {
    Session session;
    session.fixture = "installer/korvex_msi_ca/htdig.session";
    // The key htdig fills @HTDIG@ in the session file, htmerge fills @HTMERGE@, and so on; a new
    // tool needs a matching placeholder there.
    for (const auto& [tool, path] : tools)
      session.placeholders.emplace_back("@" + upper(tool) + "@", path);
    return run(settingsThenActions, session);
  }
  static std::string upper(std::string text) {
    // std::toupper is undefined for negative values other than EOF, which a plain char can hold,
    // hence the cast through unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }
  std::map<std::string, std::string> tools;
};

TEST_F(HtDigActions, TheConfigurationPointsAtThisInstallation) {
  fs::copy_file(testDataPath("installer/korvex_msi_ca/htdig.conf"), conf());
  const ActionRun run = runIndex({"UpdateHtDigConf"});
  ASSERT_EQ(run.result, 0u) << run.log;
  // The data for the deferred step is three fields joined by bars: the configuration file, the
  // database directory and the web address, here without a closing slash.
  EXPECT_EQ(run.property("UpdateHtDigConfExec"),
            conf().string() + "|\\srv\\korvex\\htdig\\db|http://localhost/korvex");
  EXPECT_TRUE(run.logged("UpdateHtDigConfDeferred:  Updating htdig configuration file: " + conf().string()))
      << run.log;
  EXPECT_EQ(readFile(conf()), readFile(testDataPath("installer/korvex_msi_ca/htdig.conf.expected")));
  // The commit keeps the previous file.
  EXPECT_EQ(readFile(fs::path(conf().string() + ".bak")),
            readFile(testDataPath("installer/korvex_msi_ca/htdig.conf")));
  // The .tmp file is the deferred step's copy of the old configuration; once the commit has left
  // the .bak, it must be gone.
  EXPECT_FALSE(fs::exists(conf().string() + ".tmp"));

  // Each run adds the excluded kinds again.
  ASSERT_EQ(runIndex({"UpdateHtDigConf"}).result, 0u);
  // The kinds go in front of what the line already holds, so after two runs .pdf .msi .png stands
  // twice before the original /cgi-bin/ .gif.
  EXPECT_NE(readFile(conf()).find("\nexclude_urls:\t.pdf .msi .png .pdf .msi .png /cgi-bin/ .gif\n"),
            std::string::npos)
      << readFile(conf());
}

TEST_F(HtDigActions, ExcludedUrlsAreAddedWhateverTheLineLooksLike) {
  // The cases are no blank after the colon, a CRLF ending, an empty value, and no such line in a
  // file without a final newline. The result has a tab after the colon and a bare LF. Only
  // exclude_urls is added when absent: the database and address passed below leave no line in
  // these results.
  const struct {
    std::string conf;
    std::string rewritten;
  } cases[] = {
      {"exclude_urls:/cgi-bin/ .gif\n", "exclude_urls:\t.pdf .msi .png /cgi-bin/ .gif\n"},
      {"exclude_urls: /cgi-bin/ .gif\r\n", "exclude_urls:\t.pdf .msi .png /cgi-bin/ .gif\n"},
      {"exclude_urls:\n", "exclude_urls:\t.pdf .msi .png\n"},
      {"maximum_pages: 10", "maximum_pages: 10\nexclude_urls:\t.pdf .msi .png\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(korvexca::RewriteHtDigConf(c.conf, u"/db", u"http://h/k"), c.rewritten) << c.conf;
}

TEST_F(HtDigActions, TheEntriesKeepAndRestoreThePreviousFile) {
  writeFile(conf(), "start_url:\thttp://old/\n");
  const std::string data = conf().string() + "|/db|http://new";
  ASSERT_EQ(callEntry("UpdateHtDigConfDeferred", 1025, data), 0u);
  // The copy holds the text from before the rewrite, which is what the second call needs to undo
  // it.
  EXPECT_EQ(readFile(conf().string() + ".tmp"), "start_url:\thttp://old/\n");
  EXPECT_EQ(readFile(conf()), "start_url:\thttp://new/\nexclude_urls:\t.pdf .msi .png\n");
  // Entry and data are the same as before and only the number differs: with 1281 the entry puts
  // the .tmp copy back and removes it instead of rewriting.
  ASSERT_EQ(callEntry("UpdateHtDigConfDeferred", 1281, data), 0u);
  EXPECT_EQ(readFile(conf()), "start_url:\thttp://old/\n");
  EXPECT_FALSE(fs::exists(conf().string() + ".tmp"));

  // Two fields where three are needed fail the entry.
  EXPECT_EQ(callEntry("UpdateHtDigConfDeferred", 1025, "a|b"), 1603u);
  EXPECT_TRUE(entryLogged("UpdateHtDigConfDeferred:  Missing or incomplete CA data  (0x80070057)"));

  // With no configuration to copy, the deferred step fails at its backup, and that fails the whole
  // run, unlike a failed rebuild tool, which only gives a warning.
  fs::remove(conf());
  const ActionRun missing = runIndex({"UpdateHtDigConf"});
  EXPECT_EQ(missing.result, 1603u) << missing.log;
  EXPECT_NE(missing.log.find("UpdateHtDigConfDeferred:  Failed to copy \"" + conf().string()), std::string::npos)
      << missing.log;
}

TEST_F(HtDigActions, TheRebuildRunsTheFiveCommandsIntoAFreshLog) {
  // The log is compared as a whole below, so this line would show up if the rebuild appended to an
  // old log.
  writeFile(tools_dir() / "build.log", "an earlier rebuild\n");
  const ActionRun run = runIndex({"RebuildHtDigIndex"});
  ASSERT_EQ(run.result, 0u) << run.log;
  // The rebuild hands no data to a rollback or commit step, in contrast to the configuration
  // update, which keeps a copy to restore.
  EXPECT_EQ(run.property("RebuildHtDigIndexRollback"), "<unset>");
  EXPECT_EQ(run.property("RebuildHtDigIndexCommit"), "<unset>");
  const std::string c = conf().string();
  // Four tools make five commands because htfuzzy runs twice, for endings and then synonyms. Each
  // stub prints its own name and arguments, so this also fixes the order.
  EXPECT_EQ(readFile(tools_dir() / "build.log"),
            "htdig -i -v -s -c " + c + "\nhtmerge -v -s -c " + c + "\nhtnotify -v -c " + c +
                "\nhtfuzzy -v -c " + c + " endings\nhtfuzzy -v -c " + c + " synonyms\n");
  EXPECT_EQ(run.log.find(kRebuildWarning), std::string::npos) << run.log;
}

TEST_F(HtDigActions, AMissingToolIsReportedAndTheOthersStillRun) {
  // Nothing is ever written at this path, so starting the tool fails; runIndex passes the changed
  // entry on to the session.
  tools["htmerge"] = (tools_dir() / "absent").string();
  const ActionRun run = runIndex({"RebuildHtDigIndex"});
  ASSERT_EQ(run.result, 0u) << run.log;
  const std::string log = readFile(tools_dir() / "build.log");
  EXPECT_EQ(log.find("htmerge"), std::string::npos) << log;
  EXPECT_NE(log.find("htfuzzy -v -c " + conf().string() + " synonyms"), std::string::npos) << log;
  EXPECT_NE(run.log.find("RebuildHtDigIndexDeferred:  Failed to run command: \"" +
                         tools_dir().string() + "/absent\""),
            std::string::npos)
      << run.log;
  // The newlines on both sides require the warning to be a line of its own, with no action name
  // before it. The match begins at the first newline and the text one character later, so
  // searching from warning + 2 can find only a second copy.
  const std::size_t warning = run.log.find("\n" + std::string(kRebuildWarning) + "\n");
  EXPECT_NE(warning, std::string::npos) << run.log;
  EXPECT_EQ(run.log.find(kRebuildWarning, warning + 2), std::string::npos) << run.log;
}

TEST_F(HtDigActions, OutsideAScheduledRunNothingRuns) {
  // The rebuild takes six fields: the tools directory with a closing slash, the configuration,
  // then htdig, htmerge, htnotify and htfuzzy.
  const std::string data = tools_dir().string() + "/|" + conf().string() + "|" + tools["htdig"] +
                           "|" + tools["htmerge"] + "|" + tools["htnotify"] + "|" + tools["htfuzzy"];
  // The data is complete and the tools exist, so the missing build.log shows that the call
  // returned success without starting any of them.
  EXPECT_EQ(callEntry("RebuildHtDigIndexDeferred", 1281, data), 0u);
  EXPECT_FALSE(fs::exists(tools_dir() / "build.log"));
  EXPECT_EQ(callEntry("RebuildHtDigIndexDeferred", 1025, "too|few"), 1603u);
}

// A tool that outlives its limit is ended, with what it started, before the
// next one runs; it counts as failed.
class HtDigTimeout : public msiu::test::SessionTest {};

TEST_F(HtDigTimeout, AHungToolIsGoneBeforeTheNextStarts) {
  TempDir dir;
  const fs::path pidFile = dir / "htmerge.pid";
  for (const char* tool : {"htdig", "htfuzzy"}) writeStub(dir / tool);
  // The script records its own process id, which htnotify then looks for as a process group, so
  // this relies on the tool being started as leader of a group of its own. The background sleep is
  // a second member: ending just the shell would leave it alive and be reported as still running.
  writeScript(dir / "htmerge", "echo $$ > " + pidFile.string() + "\nsleep 60 &\nwait\n");
  // Live members of the hung tool's process group: zombies wait for a
  // reaper, not for us, and a member whose SIGKILL is pending, or already
  // taken and its exit under way (the kernel's "exiting" flag, 4, in the
  // ninth field), never runs again: a busy machine may not have run it to
  // its end since. Every process's line is read by the shell itself: a
  // process started per line would take longer than the tool's own limit
  // on a busy machine.
  writeScript(dir / "htnotify",
              "g=$(cat " + pidFile.string() + ")\nlive=0\n"
              "for s in /proc/[0-9]*/stat; do\n"
              "  read -r line 2>/dev/null < $s || continue\n"
              "  set -- $line\n"
              "  [ \"$5\" = \"$g\" ] && [ \"$3\" != Z ] || continue\n"
              "  [ $(($9 & 4)) -ne 0 ] && continue\n"
              "  for m in $(awk '/^(ShdPnd|SigPnd):/ {print $2}' ${s%/stat}/status 2>/dev/null); do\n"
              "    [ $((0x$m & 0x100)) -ne 0 ] && continue 2\n"
              "  done\n"
              "  live=$((live + 1))\n"
              "done\n"
              "if [ \"$live\" -eq 0 ]; then echo htmerge gone; else echo htmerge still running; fi\n");
  const std::vector<std::u16string> items = {
      msiu::test::Utf16(dir.path().string() + "/"), u"/etc/htdig/htdig.conf",
      msiu::test::Utf16((dir / "htdig").string()),  msiu::test::Utf16((dir / "htmerge").string()),
      msiu::test::Utf16((dir / "htnotify").string()), msiu::test::Utf16((dir / "htfuzzy").string())};
  // A direct call lets the test pass its own limit, 1500, far shorter than the 60 second sleep.
  // The entry still returns 0, as a failed tool only causes the warning.
  EXPECT_EQ(RunEntry(1025, u"", [&] { korvexca::RebuildHtDigIndex(items, 1500); }), 0u);
  const std::string log = readFile(dir / "build.log");
  EXPECT_NE(log.find("htmerge gone\n"), std::string::npos) << log;
  EXPECT_NE(log.find("htfuzzy -v -c /etc/htdig/htdig.conf synonyms\n"), std::string::npos) << log;
  EXPECT_EQ(LastActionLine(), kRebuildWarning);
}

}  // namespace
}  // namespace korvex::test
