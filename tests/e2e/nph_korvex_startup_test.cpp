// nph-korvex run as the web server, the command line and the monitor run it,
// in a temporary installation: command line, configuration, task, session,
// monitor service, limits, services and the HTTP answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/engine_tree.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "support/control_file_writer.h"
#include "support/test_data.h"
#include "tessolin/jobs/kx_uniquetask.h"

namespace korvex::test {
namespace {

// Exit codes: a fatal message n ends the run with (n mod 255) + 1.
constexpr int exitFor(int message) { return message % 255 + 1; }
// The tree's default request passes every start-up check and names a
// database the tree does not have: the search stops there.
constexpr int kNoDatabase = exitFor(27);

const std::vector<std::string> kWebServer = {
    "SERVER_PROTOCOL=HTTP/1.1",          "SERVER_SOFTWARE=TestServer/1.0",
    "GATEWAY_INTERFACE=CGI/1.1",         "REQUEST_METHOD=POST",
    "HTTP_HOST=www.example.org",         "SERVER_PORT=80",
    "SCRIPT_NAME=/korvex/cgi/nph-korvex"};

// A client program that runs a batch search itself, with the request's
// variables but as no web server's CGI program.
std::vector<std::string> batchClient() {
  std::vector<std::string> variables;
  for (const std::string& variable : kWebServer) {
    if (!variable.starts_with("GATEWAY_INTERFACE=")) variables.push_back(variable);
  }
  return variables;
}

std::string messageTag(int number) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "[M%05d]", number);
  return tag;
}

TEST(NphKorvex, NoArgumentNoOutput) {
  EngineTree tree;
  const ChildOutcome outcome = tree.run({});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "");
}

TEST(NphKorvex, VersionLines) {
  EngineTree tree;
  const ChildOutcome version = tree.run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, std::string("nph-korvex - Version ") + programVersionText() + "\n");
  const ChildOutcome meta = tree.run({"--version_build_meta"});
  EXPECT_EQ(meta.exitCode, 0);
  EXPECT_TRUE(
      std::regex_match(meta.output, std::regex("nph-korvex - Version [^\n]*; kxparser [^\n]*\n")))
      << meta.output;
}

TEST(NphKorvex, InvalidModeWords) {
  EngineTree tree;
  for (const char* word : {"0", "6", "8192"}) {
    SCOPED_TRACE(word);
    const ChildOutcome outcome = tree.run({word, "-commandline"});
    EXPECT_EQ(outcome.exitCode, exitFor(85));
    EXPECT_NE(outcome.output.find("Invalid command line number (" + std::string(word) + ")"),
              std::string::npos);
  }
}

// The answer of a request that passes every start-up check, byte for byte,
// up to the page header; an early fatal message gets a "200 OK" page.
TEST(NphKorvex, CgiAnswerIsByteExact) {
  EngineTree tree;
  const ChildOutcome outcome = tree.run({"1"}, kWebServer);
  EXPECT_EQ(outcome.exitCode, kNoDatabase);
  std::string expected =
      "HTTP/1.1 200 OK\r\nServer: TestServer/1.0\r\nContent-type: text/html;charset=UTF-8\r\n"
      "Pragma: no-cache\r\n\r\n<HTML>\n<HEAD><TITLE>Korvex searching...</TITLE>\n"
      "<LINK REL=\"shortcut icon\" HREF=\"../favicon.ico\">\n"
      "<META HTTP-EQUIV=\"Expires\" CONTENT=\"0\">\n"
      "<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n</HEAD><BODY BGCOLOR='#FFFFFF'>\n";
  for (int i = 0; i < 10; ++i) expected += CCgiProgressReporter::commentLine();
  expected +=
      "<H1><IMG SRC=\"../images/88x31_logo_white.gif\" WIDTH=\"88\" HEIGHT=\"31\" ALIGN=\"TOP\" "
      "BORDER=\"0\" NATURALSIZEFLAG=\"3\"> Korvex Search</H1>\n";
  EXPECT_EQ(outcome.output.substr(0, expected.size()), expected);
  EXPECT_NE(outcome.output.find(messageTag(27)), std::string::npos);

  writeFile(tree.config() / "korvex.dat", "<BODY><H1>Korvex search status page</H1>\n");
  const ChildOutcome broken = tree.run({"1"}, kWebServer);
  EXPECT_EQ(broken.exitCode, exitFor(403));
  EXPECT_TRUE(broken.output.starts_with("HTTP/1.1 200 OK\r\n")) << broken.output;
  EXPECT_NE(broken.output.find(messageTag(403)), std::string::npos);
}

// "-commandline" under a web server keeps its plain text (what client
// programs read), after the status line and headers the server needs.
TEST(NphKorvex, CommandLineUnderAWebServerIsStillAnAnswer) {
  EngineTree tree;
  const ChildOutcome outcome = tree.run({"1", "-commandline"}, kWebServer);
  EXPECT_EQ(outcome.exitCode, kNoDatabase);
  EXPECT_TRUE(outcome.output.starts_with(
      "HTTP/1.1 200 OK\r\nServer: TestServer/1.0\r\nContent-type: text/plain;charset=UTF-8\r\n"
      "Pragma: no-cache\r\n\r\n"))
      << outcome.output;
  EXPECT_NE(outcome.output.find(messageTag(27)), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("<HTML>"), std::string::npos) << outcome.output;
}

// A batch request without a task gets one, is sent to the status script (a
// path on this server, whatever host the request named) with a body of
// exactly Content-Length bytes, and nothing follows: from a client program
// and from the web alike.
TEST(NphKorvex, BatchRequestCreatesATaskAndRedirects) {
  for (const std::vector<std::string>& environment : {batchClient(), kWebServer}) {
    EngineTree tree;
    const ChildOutcome outcome = tree.run({"1", "-batch"}, environment);
    EXPECT_EQ(outcome.exitCode, kNoDatabase);
    const std::regex head(
        "HTTP/1\\.1 303 See Other\r\n"
        "Location: /korvex/cgi/search_status\\.pl\\?task_id=([0-9]+)\r\n"
        "Server: TestServer/1\\.0\r\nContent-type: text/html;charset=UTF-8\r\nPragma: no-cache\r\n"
        "Content-Length: ([0-9]+)\r\nConnection: close\r\n\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(outcome.output, match, head)) << outcome.output;
    EXPECT_EQ(match.position(0), 0);
    const std::string body = outcome.output.substr(match.length(0));
    EXPECT_EQ(body.size(), std::stoul(match[2].str()));
    EXPECT_TRUE(body.ends_with("</body></html>\n"));
    EXPECT_NE(body.find("task_id=" + match[1].str() + "\""), std::string::npos);
  }
}

// Before a batch answer is sent a fatal message makes it an error page.
TEST(NphKorvex, EarlyFatalMessageOfABatchRequestIsAnErrorPage) {
  EngineTree tree;
  writeFile(tree.config() / "korvex.dat", "<BODY><H1>Korvex search status page</H1>\n");
  const ChildOutcome outcome = tree.run({"1", "-batch"}, batchClient());
  EXPECT_EQ(outcome.exitCode, exitFor(403));
  EXPECT_TRUE(outcome.output.starts_with("HTTP/1.1 200 OK\r\nServer: TestServer/1.0\r\n"))
      << outcome.output;
  EXPECT_NE(outcome.output.find(messageTag(403)), std::string::npos);
}

// A configuration that reads with warnings only is reported and used.
TEST(NphKorvex, ConfigurationWarningLetsTheRunGoOn) {
  EngineTree tree;
  writeFile(
      tree.config() / "korvex.dat",
      "Databases\nend\n" + dataOptionsSection(tree.data(), {"MonitorPidFile ../bin/monitor.pid"}));
  const ChildOutcome outcome = tree.run({"1", "-commandline"});
  EXPECT_EQ(outcome.exitCode, kNoDatabase);
  // A command-line run shows only stopping messages; warnings are logged.
  EXPECT_NE(readFile(tree.root() / "logs/errorlog.txt").find("M00412"), std::string::npos);
}

// A relaunched child of a batch task says "." and nothing else.
TEST(NphKorvex, RelaunchedBatchChildPrintsOneDot) {
  EngineTree tree;
  tessolin::TaskListSetup setup;
  setup.configFile = (tree.config() / "korvex.dat").string();
  tessolin::kx_uniquetask task(setup);
  ASSERT_EQ(task.getErrorCode(), 0);
  task.updateState(tessolin::kTaskRunning, 0, "", 0, 0);
  const std::string id = std::to_string(task.getTaskId());
  // As the engine relaunches itself, marking its child.
  std::vector<std::string> relaunched = kWebServer;
  relaunched.push_back("KORVEX_RELAUNCHED=1");
  const ChildOutcome outcome = tree.run({"5", "-batch", "--taskID", id}, relaunched);
  EXPECT_EQ(outcome.output, ".");
  EXPECT_EQ(outcome.exitCode, kNoDatabase);
}

TEST(NphKorvex, UnusableTaskId) {
  EngineTree tree;
  const ChildOutcome outcome = tree.run({"1", "-commandline", "--taskID", "12345"});
  EXPECT_EQ(outcome.exitCode, exitFor(454));
  EXPECT_NE(outcome.output.find("Cannot use taskID 12345."), std::string::npos);
}

// The referer goes into the login link URL-encoded exactly once.
TEST(NphKorvex, InvalidSessionLinksTheRefererEncodedOnce) {
  EngineTree tree;
  std::vector<std::string> environment = kWebServer;
  environment.push_back("HTTP_REFERER=http://x.org/a b");
  const ChildOutcome outcome = tree.run({"1", "--sessionID", "no_such_session"}, environment);
  EXPECT_EQ(outcome.exitCode, exitFor(440));
  EXPECT_NE(outcome.output.find("login.pl?referer=http%3a%2f%2fx%2eorg%2fa%20b\""),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("%25"), std::string::npos);
}

TEST(NphKorvex, MonitorServiceMustRun) {
  EngineTree tree;
  for (const char* pid : {"", "abc\n", "0\n", "-1\n", "999999999\n"}) {
    SCOPED_TRACE(pid);
    tree.writeMonitorPid(pid);
    const ChildOutcome outcome = tree.run({"1", "-commandline"});
    EXPECT_EQ(outcome.exitCode, exitFor(327));
    EXPECT_NE(outcome.output.find(messageTag(327)), std::string::npos);
  }
  std::filesystem::remove(tree.bin() / "monitor.pid");
  EXPECT_EQ(tree.run({"1", "-commandline"}).exitCode, exitFor(327));
}

TEST(NphKorvex, ConcurrentSearchLimit) {
  EngineTree tree({"MaxConcurrentSearches 10"});
  std::vector<RunningJob> jobs;
  for (int i = 1; i <= 9; ++i) jobs.push_back({i, "10.0.0.1"});
  tree.writeControlFile(jobs);
  EXPECT_EQ(tree.run({"1", "-commandline"}).exitCode, kNoDatabase);
  jobs.push_back({10, "10.0.0.1"});
  tree.writeControlFile(jobs);
  const ChildOutcome outcome = tree.run({"1", "-commandline"});
  EXPECT_EQ(outcome.exitCode, exitFor(51));
  EXPECT_NE(outcome.output.find("Too many searches being run at once"), std::string::npos);
}

TEST(NphKorvex, SearchesPerClientLimit) {
  struct Case {
    const char* limit;
    int running;
    int exitCode;
  };
  const Case cases[] = {{"2", 2, exitFor(363)}, {"2", 1, kNoDatabase}, {"0", 5, kNoDatabase}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " " + std::to_string(c.running));
    EngineTree tree({std::string("MaxSearchesPerUser ") + c.limit});
    std::vector<RunningJob> jobs = {{100, "10.9.9.9", 90}};
    for (int i = 1; i <= c.running; ++i) jobs.push_back({i, "10.0.0.1", 10 * i});
    tree.writeControlFile(jobs);
    const ChildOutcome outcome = tree.run({"1", "-commandline"}, {"REMOTE_ADDR=10.0.0.1"});
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    if (c.exitCode == exitFor(363)) {
      EXPECT_NE(outcome.output.find("per user (2) has been exceeded.  The most complete search "
                                    "is 20% complete."),
                std::string::npos)
          << outcome.output;
    }
  }
}

// An enzymes file with a bad line warns and the search goes on; one that
// gives no enzyme at all (not there) stops the search with its own message,
// naming the file and why, rather than calling the search's enzyme unknown.
// A fragmentation rules file that cannot be read stops the search too.
TEST(NphKorvex, EnzymesWarnFragmentationRulesStop) {
  EngineTree tree;
  const std::filesystem::path enzymes = tree.config() / "enzymes";
  const std::string shipped = readFile(enzymes);
  writeFile(enzymes, shipped + "a stray line\n");
  const ChildOutcome warned = tree.run({"1", "-commandline"});
  EXPECT_NE(readFile(tree.root() / "logs/errorlog.txt").find("M00402"), std::string::npos);
  EXPECT_NE(warned.exitCode, exitFor(402)) << warned.output;
  std::filesystem::remove(enzymes);
  const ChildOutcome missing = tree.run({"1", "-commandline"});
  EXPECT_EQ(missing.exitCode, exitFor(402)) << missing.output;
  EXPECT_NE(missing.output.find("enzymes"), std::string::npos) << missing.output;
  writeFile(enzymes, shipped);
  std::filesystem::remove(tree.config() / "fragmentation_rules");
  const ChildOutcome stopped = tree.run({"1", "-commandline"});
  EXPECT_EQ(stopped.exitCode, exitFor(360));
}

// Under a web server "?2+path" would write "Success" into any file: the
// monitor's run modes are refused there.
TEST(NphKorvex, WebServerCannotChooseFiles) {
  EngineTree tree;
  const std::filesystem::path target = tree.root() / "chosen.txt";
  for (const char* mode : {"2", "3"}) {
    const ChildOutcome outcome = tree.run({mode, target.string()}, kWebServer);
    EXPECT_EQ(outcome.exitCode, exitFor(85));
  }
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace korvex::test
