#include "tessolin/messages/error_reporter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <new>
#include <regex>
#include <string>
#include <thread>

#include "kxparser/common/kx_errs.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/forked_child.h"
#include "support/replaced_allocator.h"
#include "tessolin/text_occurrences.h"

namespace tessolin {
namespace {

// Messages with simple formats, by what their classes do.
constexpr int kWarning = 59;         // class 1: shown with heading and trailer, collected
constexpr int kInputError = 5;       // class 0: fatal, "Error : %s"
constexpr int kMailedHidden = 39;    // class 6: not shown, mailed
constexpr int kMonitorWarning = 74;  // class 13: monitor log, not in the error log
constexpr int kClusterLine = 234;    // class 15: IPC log only
constexpr int kAdvert = 381;         // class 19: shown bare, argument is markup

constexpr const char* kWarningHeading = "Warning:<BR>\n";
constexpr const char* kWarningTrailer = "Your search is continuing...<BR>\n";
// A ctime text: "Thu Jan  1 00:00:00 1970".
constexpr const char* kTimePattern =
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}";

using test::occurrences;

// The child works in the sandbox's cgi/, so the default log paths
// "../logs/..." land in its logs/.
class ErrorReporterTest : public ::testing::Test {
 protected:
  korvex::test::EngineSandbox m_sandbox;
};

TEST_F(ErrorReporterTest, RepeatLimitsAndSummary) {
  struct Case {
    int number;
    int reports;
    int shown;
    const char* summary;  // null: none
  };
  const Case kCases[] = {
      {kWarning, 12, 10,
       "Error 59 has been detected 12 times and only the first 10 messages have been output "
       "[M00999]"},
      {615, 105, 100,
       "Error 615 has been detected 105 times and only the first 100 messages have been output "
       "[M00999]"},
      {252, 3, 1, nullptr},
      {kWarning, 10, 10, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.number);
    const auto outcome = m_sandbox.run([&] {
      CErrorReporter& reporter = errorReporter();
      reporter.enableErrorCounting();
      for (int i = 0; i < c.reports; ++i) {
        if (c.number == 252) {
          reporter.report(252, 1, __LINE__, __FILE__, i);
        } else {
          reporter.reportUnchecked(c.number, 1, __LINE__, __FILE__, "x");
        }
      }
      reporter.reportRepeatedErrors(1, __LINE__, __FILE__);
    });
    ASSERT_EQ(outcome.exitCode, 0);
    char tag[16];
    std::snprintf(tag, sizeof tag, "[M%05d]", c.number);
    EXPECT_EQ(occurrences(outcome.output, tag), c.shown);
    EXPECT_EQ(occurrences(outcome.output, "[M00999]"), c.summary != nullptr ? 1 : 0);
    if (c.summary != nullptr) {
      EXPECT_NE(outcome.output.find(c.summary), std::string::npos);
    }
  }
}

TEST_F(ErrorReporterTest, ANumberSummedUpStaysSilent) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.enableErrorCounting();
    for (int i = 0; i < 12; ++i) reporter.report(kWarning, 1, 1, "a.cpp", "x");
    reporter.reportRepeatedErrors(1, 1, "a.cpp");
    EXPECT_EQ(reporter.report(kWarning, 1, 1, "a.cpp", "x"), "");
    reporter.reportRepeatedErrors(1, 1, "a.cpp");
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(occurrences(outcome.output, "[M00059]"), 10);
  EXPECT_EQ(occurrences(outcome.output, "[M00999]"), 1);
}

TEST_F(ErrorReporterTest, CountingIgnoresNumbersOutsideTheTable) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.enableErrorCounting();
    EXPECT_EQ(reporter.reportUnchecked(0, 1, 1, "a.cpp"), "");
    EXPECT_EQ(reporter.reportUnchecked(629, 1, 1, "a.cpp"), "");
    EXPECT_EQ(reporter.reportUnchecked(-1, 1, 1, "a.cpp"), "");
  });
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(m_sandbox.errorLog(), "");
}

TEST_F(ErrorReporterTest, WithoutCountingAnUnknownNumberReachesTheErrorLogOnly) {
  const auto outcome = m_sandbox.run([] {
    EXPECT_EQ(errorReporter().reportUnchecked(700, 4, 9, "x.cpp"), "Unknown error number");
  });
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "");
  EXPECT_NE(m_sandbox.errorLog().find("Error [M00700 - Job 4 - X00009:x] - "), std::string::npos);
  EXPECT_NE(m_sandbox.errorLog().find("   - Unknown error number\n\n"), std::string::npos);
}

TEST_F(ErrorReporterTest, HeldMessagesArePrintedBeforeAFatalOne) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.setErrorCollectCallback([](int fatalFlag) { return fatalFlag == 2 ? 0 : 1; });
    reporter.setFatalExitCallback([](int number) { std::printf("callback %d\n", number); });
    reporter.report(kWarning, 1, 1, "a.cpp", "first");
    reporter.report(kWarning, 1, 1, "a.cpp", "second");
    std::printf("nothing yet\n");
    reporter.report(kInputError, 1, 1, "a.cpp", "bad");
  });
  EXPECT_EQ(outcome.exitCode, 6);
  const std::string expected =
      std::string("nothing yet\n") + kWarningHeading +
      "Too many parameters of form NAME=VAL specified. Ignoring first [M00059]<BR>\n" +
      kWarningTrailer + kWarningHeading +
      "Too many parameters of form NAME=VAL specified. Ignoring second [M00059]<BR>\n" +
      kWarningTrailer +
      "<BR>Sorry, your search could not be performed due to the following mistake entering "
      "data.<BR>\n"
      "Error : bad [M00005]<BR>\n"
      "Please press the back button on your browser, correct the fault and retry the "
      "search.<BR>\n"
      "callback 5\n";
  EXPECT_EQ(outcome.output, expected);
}

TEST_F(ErrorReporterTest, WithExitOnFatalOffTheProcessGoesOn) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.setFatalExitCallback([](int) { korvex::test::exitIfChildFailed(); });
    reporter.setExitOnFatalEnabled(false);
    EXPECT_FALSE(reporter.fatalSeen());
    EXPECT_EQ(reporter.report(kInputError, 1, 1, "a.cpp", "bad"), "");
    EXPECT_TRUE(reporter.fatalSeen());
    std::printf("still here\n");
    std::fflush(stdout);
    reporter.exitOnFatal();
  });
  EXPECT_EQ(outcome.exitCode, 6);
  EXPECT_NE(outcome.output.find("still here\n"), std::string::npos);
}

// A command-line client reads plain text: its answer starts with its
// outcome, the "FATAL_ERROR" line, and the warnings the page would show
// follow the fatal message's text, without markup.
TEST_F(ErrorReporterTest, PlainModePrintsTheFatalMessageAndThenTheWarnings) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.setErrorOutputModes(true, false);
    EXPECT_NE(reporter.report(kWarning, 1, 1, "a.cpp", "w"), "");
    std::printf("nothing yet\n");
    reporter.report(kInputError, 1, 1, "a.cpp", "<x>");
  });
  EXPECT_EQ(outcome.exitCode, 6);
  EXPECT_EQ(outcome.output,
            "nothing yet\nFATAL_ERROR: M00005\nError : <x> [M00005]\n"
            "Warning: Too many parameters of form NAME=VAL specified. Ignoring w [M00059]\n");
}

// A search that succeeds prints the warnings its page would show before its
// "SUCCESS" line, once.
TEST_F(ErrorReporterTest, PlainModeWarningsComeBeforeTheSuccess) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.setErrorOutputModes(true, false);
    reporter.report(kWarning, 1, 1, "a.cpp", "w");
    reporter.report(615, 1, 1, "a.cpp", "node <b>node3</b> left out");
    std::printf("nothing yet\n");
    reporter.printPlainWarnings();
    std::printf("SUCCESS\n");
    reporter.printPlainWarnings();
    std::fflush(stdout);
  });
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output,
            "nothing yet\n"
            "Warning: Too many parameters of form NAME=VAL specified. Ignoring w [M00059]\n"
            "Warning: node node3 left out [M00615]\nSUCCESS\n");
}

// A kill's message, of a class never shown, reaches a command-line client
// as its failure and a progress page as its last line; a page whose
// messages are held (a batch run's redirect) gets nothing, no log a line.
TEST_F(ErrorReporterTest, EndingIsPrintedToItsClient) {
  const struct {
    bool plain;
    bool held;
    const char* output;
  } cases[] = {
      {true, false, "FATAL_ERROR: M00426\nJob 12 has been killed by an administrator [M00426]\n"},
      {false, false, "<BR>Job 12 has been killed by an administrator [M00426]<BR>\n"},
      {false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto outcome = m_sandbox.run([&c] {
      CErrorReporter& reporter = errorReporter();
      reporter.setErrorOutputModes(c.plain, false);
      reporter.setErrorCollectCallback([&c](int) { return c.held ? 1 : 0; });
      reporter.printEnding<int>(426, 12);
    });
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(m_sandbox.errorLog(), "");
  }
}

// A warning's message reported as the end of the run: past its repeat
// limit still, it ends the process as a fatal message does, on the page with
// the serious-error heading and on the command line as its "FATAL_ERROR"
// line, and goes to the error log.
TEST_F(ErrorReporterTest, AnEndingReportEndsTheRunWhateverTheMessagesClass) {
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain);
    const int logged = occurrences(m_sandbox.errorLog(), "No node holds entries 7 to 9");
    const auto outcome = m_sandbox.run([plain] {
      CErrorReporter& reporter = errorReporter();
      reporter.enableErrorCounting();
      reporter.setErrorOutputModes(plain, false);
      for (int i = 0; i < CErrorReporter::kNodeErrorRepeatLimit; ++i) {
        reporter.report(615, 1, 1, "a.cpp", "earlier");
      }
      reporter.reportEnding(615, 1, 1, "a.cpp", "No node holds entries 7 to 9");
      std::printf("went on\n");
    });
    EXPECT_EQ(outcome.exitCode, CErrorReporter::exitCodeFor(615));
    EXPECT_EQ(outcome.output.find("went on"), std::string::npos);
    const std::string line = "No node holds entries 7 to 9 [M00615]<BR>\n";
    if (plain) {
      EXPECT_EQ(outcome.output.substr(0, outcome.output.find("Warning:")),
                "FATAL_ERROR: M00615\nNo node holds entries 7 to 9 [M00615]\n");
    } else {
      EXPECT_NE(outcome.output.find("The following serious system error has occurred:<BR>\n" + line),
                std::string::npos)
          << outcome.output;
    }
    EXPECT_EQ(occurrences(m_sandbox.errorLog(), "No node holds entries 7 to 9"), logged + 1);
  }
}

// What explains a fatal message reaches a command-line client after that
// message's lines (a page shows it as the warning it is, at once).
TEST_F(ErrorReporterTest, AMessageBeforeTheEndFollowsTheFatalLineOnTheCommandLine) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.setErrorOutputModes(true, false);
    reporter.reportBeforeEnding(615, 1, 1, "a.cpp", "entries 3 to 4 lacking");
    reporter.report(kInputError, 1, 1, "a.cpp", "bad");
  });
  EXPECT_EQ(
      outcome.output,
      "FATAL_ERROR: M00005\nError : bad [M00005]\nWarning: entries 3 to 4 lacking [M00615]\n");
  EXPECT_EQ(occurrences(m_sandbox.errorLog(), "entries 3 to 4 lacking"), 1);
}

// Once the end is under way on one thread (and its helpers), what other
// threads report meanwhile (a file the end's clean-up removed) is neither
// shown nor logged: the end's cause stays the one told.
TEST_F(ErrorReporterTest, ReportsOfOtherThreadsWaitWhileTheProcessEnds) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.setErrorOutputModes(true, false);
    reporter.reserveForEnding();
    std::thread([] { errorReporter().report(kInputError, 1, 1, "chunk.cpp", "gone"); }).detach();
    std::thread helper([] {
      CErrorReporter::joinEnding();
      errorReporter().printEnding<int>(426, 12);
    });
    helper.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fflush(stdout);
    std::_Exit(0);
  });
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output,
            "FATAL_ERROR: M00426\nJob 12 has been killed by an administrator [M00426]\n");
  EXPECT_EQ(m_sandbox.errorLog(), "");
}

TEST_F(ErrorReporterTest, FatalExitCodes) {
  struct Case {
    int number;
    int exitCode;
  };
  // Message 0 is fatal too and must not end the process as a success.
  const Case kCases[] = {{kInputError, 6}, {432, 178}, {509, 255}, {0, 1}, {510, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.number);
    const auto outcome =
        m_sandbox.run([&] { errorReporter().reportUnchecked(c.number, 1, 1, "a.cpp", "x"); });
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(CErrorReporter::exitCodeFor(c.number), c.exitCode);
  }
}

TEST_F(ErrorReporterTest, ErrorLogLineAndFormatMessage) {
  std::string formatted;
  const auto outcome = m_sandbox.run([&] {
    CErrorReporter& reporter = errorReporter();
    reporter.setExitOnFatalEnabled(false);
    reporter.report(12, 7, 42, "C:\\src\\driver\\job.cpp", "<b>.txt", "reading", "gone");
    std::printf(
        "%s",
        reporter.formatMessage(12, 7, 42, "src/x/job.cpp", "<b>.txt", "reading", "gone").c_str());
  });
  ASSERT_EQ(outcome.exitCode, 0);
  const std::regex line(std::string("Error \\[M00012 - Job 7 - X00042:job\\] - ") + kTimePattern +
                        "\n   - Can't open &lt;b&gt;\\.txt for \"reading\"\\. Error gone\n\n");
  EXPECT_TRUE(std::regex_match(m_sandbox.errorLog(), line)) << m_sandbox.errorLog();
  const std::regex formattedLine(
      std::string("Error \\[M00012 - Job 7 - X00042:job\\] - ") + kTimePattern +
      "\n   - Can't open &lt;b&gt;\\.txt for \"reading\"\\. Error gone$");
  EXPECT_TRUE(std::regex_search(outcome.output, formattedLine)) << outcome.output;
}

// A line that does not fit in the error log (a full disk; here a file-size
// limit) is taken back whole, and said on standard error (the web server's
// log) with the message, instead of a log cut mid-line that nobody is
// told of.
TEST_F(ErrorReporterTest, ALineTheErrorLogCannotTakeIsSaidOnStandardError) {
  std::string first;
  const auto outcome = m_sandbox.run([&] {
    CErrorReporter& reporter = errorReporter();
    reporter.setExitOnFatalEnabled(false);
    // A log longer than anything else the child writes under the limit
    // (its standard output is a file too).
    korvex::test::writeFile("../logs/errorlog.txt", std::string(64 * 1024, '-') + "\n");
    reporter.report(12, 7, 42, "job.cpp", "first.txt", "reading", "gone");
    const auto size = std::filesystem::file_size("../logs/errorlog.txt");
    const rlimit limit{size + 20, size + 20};
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      std::_Exit(126);
    }
    dup2(STDOUT_FILENO, STDERR_FILENO);
    reporter.report(12, 7, 43, "job.cpp", "second.txt", "writing", "No space left on device");
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string log = m_sandbox.errorLog();
  EXPECT_EQ(occurrences(log, "Error [M00012"), 1u) << log;
  EXPECT_TRUE(log.ends_with("Error gone\n\n")) << log;
  EXPECT_NE(outcome.output.find("cannot write to ../logs/errorlog.txt: File too large; the "
                                "message was:\nError [M00012 - Job 7 - X00043:job]"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("Can't open second.txt for \"writing\". Error No space left on "
                                "device"),
            std::string::npos)
      << outcome.output;
}

TEST_F(ErrorReporterTest, BrowserTextEscapesRequestData) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.report(61, 1, 1, "a.cpp", "<script>alert(1)</script>", "CLE\"");
    reporter.report(442, 1, 1, "a.cpp", "../cgi/x.pl?a=1&b=\"", "abc");
    reporter.report(kAdvert, 1, 1, "a.cpp", "<b>advert</b>");
  });
  ASSERT_EQ(outcome.exitCode, 0);
  EXPECT_NE(outcome.output.find("Invalid value (&lt;script&gt;alert(1)&lt;/script&gt;) specified "
                                "for the \"CLE&quot;\" parameter [M00061]<BR>\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("referer=%2e%2e%2fcgi%2fx%2epl%3fa%3d1%26b%3d%22&sessionID=abc\">"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("<b>advert</b><BR>\n"), std::string::npos);
}

// A request's line ends and binary bytes reach neither the log nor the page
// as they are: no text of a request starts a log line of its own.
TEST_F(ErrorReporterTest, RequestTextCannotForgeALogLine) {
  const auto outcome = m_sandbox.run([] {
    errorReporter().report(61, 1, 1, "a.cpp", "x\r\nError [M00001 - Job 1] forged\x1f\x8b", "CLE");
  });
  ASSERT_EQ(outcome.exitCode, 0);
  const std::string escaped = "x\\r\\nError [M00001 - Job 1] forged\\x1f\\x8b";
  EXPECT_NE(m_sandbox.errorLog().find(escaped), std::string::npos) << m_sandbox.errorLog();
  EXPECT_EQ(occurrences(m_sandbox.errorLog(), "\nError ["), 0) << m_sandbox.errorLog();
  EXPECT_NE(outcome.output.find(escaped), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find('\x8b'), std::string::npos);
}

TEST_F(ErrorReporterTest, DestinationsOfATextWithATag) {
  const std::string task = (m_sandbox.logs() / "task.log").string();
  const auto outcome = m_sandbox.run([&] {
    CErrorReporter& reporter = errorReporter();
    reporter.setErrorOutputModes(false, true);
    reporter.setErrorTaskFileName(task);
    EXPECT_EQ(reporter.report(kWarning, 1, 1, "a.cpp", "<i>"),
              "Too many parameters of form NAME=VAL specified. Ignoring <i>");
    reporter.report(kMonitorWarning, 1, 1, "a.cpp", "<i>");
    // A cluster-log message returns no text, although it was written.
    EXPECT_EQ(reporter.report(kClusterLine, 12, 34, "src/cluster/node.cpp", "<i>"), "");
    EXPECT_EQ(reporter.getNumErrorMessages(), 1);
    EXPECT_STREQ(reporter.getErrorMessage(0),
                 "Too many parameters of form NAME=VAL specified. Ignoring <i>");
  });
  ASSERT_EQ(outcome.exitCode, 0);
  EXPECT_NE(m_sandbox.errorLog().find("Ignoring &lt;i&gt;\n\n"), std::string::npos);
  EXPECT_EQ(m_sandbox.errorLog().find("Locked memory"), std::string::npos);
  EXPECT_EQ(korvex::test::readFile(task),
            "\nToo many parameters of form NAME=VAL specified. Ignoring &lt;i&gt; [M00059]\n"
            "\nLocked memory for file &lt;i&gt; [M00074]\n");
  EXPECT_TRUE(std::regex_match(
      m_sandbox.log("monitor.log"),
      std::regex(std::string(kTimePattern) + " - Locked memory for file &lt;i&gt;\n")))
      << m_sandbox.log("monitor.log");
  EXPECT_TRUE(std::regex_match(
      m_sandbox.log("IPC.log"),
      std::regex(std::string(kTimePattern) + " Job    12  node 34 - Debug IPC <i> \n")))
      << m_sandbox.log("IPC.log");
}

TEST_F(ErrorReporterTest, CollectsAtMostAHundredMessages) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    for (int i = 0; i < 105; ++i) reporter.report(kWarning, 1, 1, "a.cpp", std::to_string(i));
    EXPECT_EQ(reporter.getNumErrorMessages(), 100);
    EXPECT_STREQ(reporter.getErrorMessage(99),
                 "Too many parameters of form NAME=VAL specified. Ignoring 99");
    EXPECT_EQ(reporter.getErrorMessage(100), nullptr);
    EXPECT_STREQ(reporter.getErrorMessage(0),
                 "Too many parameters of form NAME=VAL specified. Ignoring 0");
    EXPECT_EQ(reporter.getErrorMessage(-1), nullptr);
  });
  EXPECT_EQ(outcome.exitCode, 0);
}

std::string g_mail;
int captureMail(const char* text) {
  g_mail = text;
  return 1;
}

TEST_F(ErrorReporterTest, MailTextPadsNumberAndLine) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.setMailSender(&captureMail);
    reporter.report(kMailedHidden, -1, 75, "src/x/mmapfile.cpp", "a.dat");
    std::printf("%s", g_mail.c_str());
  });
  ASSERT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(std::regex_match(
      outcome.output, std::regex(std::string("Error \\[M0  39 - Job -1 - X  75:mmapfile\\] - ") +
                                 kTimePattern + "\n\nFailed to close file a\\.dat\n\n")))
      << outcome.output;
}

int refuseMail(const char*) { return 0; }

// A mailed fatal message (class 7) tells the user the administrator was
// mailed only when the mail went out.
TEST_F(ErrorReporterTest, PageClaimsAMailOnlyWhenOneWentOut) {
  constexpr int kMailedFatal = 86;
  const struct {
    CErrorReporter::MailSender sender;
    const char* trailer;
  } cases[] = {
      {nullptr, "Please try again later<BR>\n"},
      {&refuseMail, "Please try again later<BR>\n"},
      {&captureMail, "The Korvex administrator has been mailed - please try again later<BR>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trailer);
    const auto outcome = m_sandbox.run([&] {
      CErrorReporter& reporter = errorReporter();
      reporter.setMailSender(c.sender);
      reporter.report(kMailedFatal, 1, 1, "a.cpp");
    });
    EXPECT_TRUE(outcome.output.ends_with(std::string("[M00086]<BR>\n") + c.trailer))
        << outcome.output;
  }
}

TEST_F(ErrorReporterTest, LongTextsAreCutAndStillOutput) {
  const std::string longText(6000, 'a');
  const auto outcome = m_sandbox.run([&] {
    CErrorReporter& reporter = errorReporter();
    reporter.setFatalExitCallback([](int) { korvex::test::exitIfChildFailed(); });
    const std::string text = reporter.report(kWarning, 1, 1, "a.cpp", longText);
    EXPECT_LE(text.size(), kMaxMessageTextLength);
    EXPECT_NE(text.find(kCutMarker), std::string::npos);
    reporter.report(kInputError, 1, 1, "a.cpp", longText);
  });
  // The fatal message still ends the process, after showing.
  EXPECT_EQ(outcome.exitCode, 6);
  EXPECT_NE(outcome.output.find(std::string(kCutMarker) + " [M00005]<BR>"), std::string::npos);
}

TEST_F(ErrorReporterTest, OutOfMemoryEndsTheProcessOnce) {
  const auto outcome = m_sandbox.run([] {
    prepareOutOfMemoryMessage(3);
    outOfMemoryHandler();
  });
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(occurrences(outcome.output, "FATAL_ERROR: M00432\n"), 1);
  EXPECT_EQ(occurrences(outcome.output, "<BR>"), 1);  // a browser's page
  // The command line reads plain text.
  const auto plain = m_sandbox.run([] {
    errorReporter().setErrorOutputModes(true, false);
    prepareOutOfMemoryMessage(3);
    outOfMemoryHandler();
  });
  EXPECT_EQ(plain.exitCode, 255);
  EXPECT_EQ(occurrences(plain.output, "FATAL_ERROR: M00432\n"), 1);
  EXPECT_EQ(plain.output.find("<BR>"), std::string::npos) << plain.output;
  EXPECT_EQ(outcome.output.rfind("FATAL_ERROR: M00432\nError [M00432 - Job 3 - X00046:", 0), 0u);
  EXPECT_NE(m_sandbox.errorLog().find("src/tessolin/memcheck] - "), std::string::npos);
  EXPECT_NE(m_sandbox.errorLog().find("   - Out of memory - (malloc/calloc/new)\n\n"),
            std::string::npos);
}

// Out of memory ends the run as any fatal message does: the fatal-exit
// callback (which ends the job's entries on their cause and removes its
// files) runs with 432, once, after the message is out; an allocation that
// fails inside it ends the process at once.
TEST_F(ErrorReporterTest, OutOfMemoryRunsTheFatalExitCallbackWith432) {
  const std::filesystem::path told = m_sandbox.root() / "told";
  for (const bool failingInside : {false, true}) {
    SCOPED_TRACE(failingInside);
    const auto outcome = m_sandbox.run([&] {
      errorReporter().setFatalExitCallback([&](int number) {
        korvex::test::writeFile(told, std::to_string(number) + (failingInside ? "" : "\n"));
        if (failingInside) outOfMemoryHandler();
        korvex::test::writeFile(told, korvex::test::readFile(told) + "ended");
      });
      prepareOutOfMemoryMessage(3);
      outOfMemoryHandler();
    });
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(occurrences(outcome.output, "FATAL_ERROR: M00432\n"), 1);
    EXPECT_EQ(korvex::test::readFile(told), failingInside ? "432" : "432\nended");
  }
}

// The report opens the error log, which allocates: an allocation that
// fails there, on the thread that reports, ends the process with the
// message out rather than waiting for the lock that thread holds.
TEST_F(ErrorReporterTest, OutOfMemoryInsideItsOwnReportEndsTheProcess) {
  if (!korvex::test::allocationRefusalAvailable()) {
    GTEST_SKIP() << "the sanitizer owns operator new";
  }
  const auto outcome = m_sandbox.run([] {
    std::set_new_handler(outOfMemoryHandler);
    prepareOutOfMemoryMessage(3);
    korvex::test::refuseAllocationsOnThisThread(true);
    outOfMemoryHandler();
  });
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(occurrences(outcome.output, "FATAL_ERROR: M00432\n"), 1) << outcome.output;
}

// A helper thread's failed allocation is thrown to it while it asks for
// that, for the thread that waits on it to end the search; before and
// after, it ends the process as ever.
TEST_F(ErrorReporterTest, OutOfMemoryIsThrownOnlyWhereAThreadAsksForIt) {
  const auto outcome = m_sandbox.run([] {
    prepareOutOfMemoryMessage(3);
    bool thrown = false;
    std::thread([&thrown] {
      const FailedAllocationsThrownHere here;
      try {
        outOfMemoryHandler();
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
    }).join();
    if (!thrown) std::_Exit(7);
    outOfMemoryHandler();
  });
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(occurrences(outcome.output, "FATAL_ERROR: M00432\n"), 1) << outcome.output;
}

TEST_F(ErrorReporterTest, OsErrorsCarryTheSystemText) {
  const auto outcome = m_sandbox.run([] {
    CErrorReporter& reporter = errorReporter();
    reporter.enableErrorCounting();
    for (int i = 0; i < 12; ++i) reporter.reportOSError(263, 1, "a.cpp", "f.txt", ENOENT);
  });
  ASSERT_EQ(outcome.exitCode, 0);
  const std::string expected =
      "Failed to stat 'f.txt' - error code '" + kx_errs::systemErrorText(ENOENT) + "'";
  EXPECT_EQ(occurrences(m_sandbox.errorLog(), expected), 10);
}

TEST(SourceBaseName, CutsDirectoriesAndExtension) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case kCases[] = {{"C:\\src\\tessolin\\job.cpp", "job"},
                         {"src/tessolin/job.cpp", "job"},
                         {"job.tar.gz", "job"},
                         {"/x/y\\z.cpp", "z"},
                         {"src/tessolin/file_helpers.cpp", "kx_fileutil"},
                         {"", ""}};
  for (const Case& c : kCases) EXPECT_EQ(CErrorReporter::sourceBaseName(c.path), c.name) << c.path;
}

TEST(TessolinLog, RegistersTheTraceTable) {
  const tessolin_log logger;
  EXPECT_TRUE(kx_log::isRegistered(kx_log::kEngineOwner, kx_log::kTraceTable));
  EXPECT_EQ(logger.loggingLevel(), 2);
  EXPECT_FALSE(logger.collapseRepeats());
  EXPECT_EQ(logger.monitorSource(), 2);
}

}  // namespace
}  // namespace tessolin
