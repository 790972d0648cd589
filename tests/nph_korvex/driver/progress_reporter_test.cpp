/*
 * Checks the text that the two progress reporters write, mostly by comparing the whole output byte
 * for byte. Captured sends a reporter's output to a temporary file and gives it a clock that moves
 * only when the test changes seconds, so the timing rules can be tested without waiting. The CGI
 * tests set the server's variables through ScopedEnvironment before the reporter answers, because
 * the headers and the redirect target depend on them. The rest follow the percentage, keep-alive
 * and logging rules and the page text around a search.
 */
#include "nph_korvex/driver/progress_reporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "nph_korvex/driver/captured_output.h"
#include "nph_korvex/driver/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex {
namespace {

using test::ScopedEnvironment;

// A reporter writing into a temporary file on a clock the test moves.
template <typename Reporter>
class Captured {
 public:
  // The clock reads seconds through this, so the object must stay where it was built. The output
  // is set in the body because m_output is declared after reporter and does not exist while
  // reporter is being constructed.
  Captured() : reporter([this] { return seconds; }) { reporter.setOutput(m_output.file()); }
  std::string text() const { return m_output.text(); }

  // Declared before reporter, so the clock already has a value if the reporter's constructor reads
  // it.
  std::int64_t seconds = 1000;
  Reporter reporter;

 private:
  test::CapturedOutput m_output;
};

// Follows the blank line that ends the headers. Unlike the header lines, these lines end in a bare
// LF.
const std::string kHead =
    "<HTML>\n<HEAD><TITLE>Korvex searching...</TITLE>\n"
    "<LINK REL=\"shortcut icon\" HREF=\"../favicon.ico\">\n"
    "<META HTTP-EQUIV=\"Expires\" CONTENT=\"0\">\n"
    "<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n"
    "</HEAD><BODY BGCOLOR='#FFFFFF'>\n";

// The ten comment lines expected after kHead, 10 x 99 = 990 bytes. The text is taken from the
// reporter itself, so the page test checks only their number and place.
std::string comments() {
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += CCgiProgressReporter::commentLine();
  return lines;
}

// Pins the length separately, because comments() would follow a change in the line without
// failing.
TEST(CgiProgressReporter, CommentLineIs99Bytes) {
  EXPECT_EQ(CCgiProgressReporter::commentLine().size(), 99u);
}

// The status line only with SERVER_PROTOCOL, "Server:" only with
// SERVER_SOFTWARE; header lines end in CR LF, page lines in LF.
TEST(CgiProgressReporter, AnswerIsByteExact) {
  // A null protocol or software removes that variable from the environment for the case.
  struct Case {
    const char* protocol;
    const char* software;
    std::string expectedHeaders;
  };
  // The protocol is echoed in the status line: HTTP/1.0 is answered with "HTTP/1.0 200 OK".
  // Without a protocol the answer starts at "Server:".
  const Case cases[] = {
      {"HTTP/1.1", "Apache",
       "HTTP/1.1 200 OK\r\nServer: Apache\r\nContent-type: text/html;charset=UTF-8\r\n"
       "Pragma: no-cache\r\n\r\n"},
      {nullptr, "Apache",
       "Server: Apache\r\nContent-type: text/html;charset=UTF-8\r\nPragma: no-cache\r\n\r\n"},
      {"HTTP/1.0", nullptr,
       "HTTP/1.0 200 OK\r\nContent-type: text/html;charset=UTF-8\r\nPragma: no-cache\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedHeaders);
    ScopedEnvironment env{{"SERVER_PROTOCOL", c.protocol}, {"SERVER_SOFTWARE", c.software}};
    Captured<CCgiProgressReporter> out;
    out.reporter.setHtml(true);
    // With task number 0 and logging off the answer is the page itself; the next test shows the
    // redirect.
    out.reporter.startResponse(0, "");
    out.reporter.startResponse(0, "");  // only the first call answers
    EXPECT_EQ(out.text(), c.expectedHeaders + kHead + comments());
  }
}

// A batch task is sent to the status script; the body's length is the
// Content-Length exactly, and the reporter is silent afterwards.
TEST(CgiProgressReporter, BatchTaskGetsSeeOtherWithExactLength) {
  // The null entries remove variables that the machine running the test may have set and that
  // could change the answer.
  ScopedEnvironment env{
      {"SERVER_PROTOCOL", "HTTP/1.1"},          {"SERVER_SOFTWARE", nullptr}, {"HTTPS", nullptr},
      {"HTTP_X_FORWARDED_HOST", nullptr},       {"HTTP_HOST", "example.org"}, {"SERVER_PORT", "80"},
      {"SCRIPT_NAME", "/korvex/cgi/nph-korvex"}};
  Captured<CCgiProgressReporter> out;
  out.reporter.setHtml(true);
  // Logging on and a task number other than 0 are what turn the 200 page into the 303 answer.
  out.reporter.setLog(true);
  out.reporter.startResponse(1700000000123, "");
  // Neither call may add a byte. Extra output would land in body, raise body.size() and no longer
  // match the Content-Length that was sent.
  out.reporter.printf("more\n");
  out.reporter.showPercentComplete(50);
  const std::string text = out.text();

  const std::string target = "/korvex/cgi/search_status.pl?task_id=1700000000123";
  const std::string headersEnd = "\r\n\r\n";
  // The first blank line ends the headers. Adding its 4 bytes keeps it in headers, so body holds
  // just what Content-Length has to count.
  const std::size_t bodyStart = text.find(headersEnd) + headersEnd.size();
  const std::string headers = text.substr(0, bodyStart);
  const std::string body = text.substr(bodyStart);
  EXPECT_EQ(headers, "HTTP/1.1 303 See Other\r\nLocation: " + target +
                         "\r\nContent-type: text/html;charset=UTF-8\r\nPragma: no-cache\r\n"
                         "Content-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(
      body.starts_with("<!DOCTYPE html>\n<html><head><title>Redirect</title></head><body>\n"));
  EXPECT_NE(body.find("  window.location.replace(\"" + target + "\");\n"), std::string::npos);
  EXPECT_NE(body.find("<a href=\"" + target + "\">Click here to redirect</a>\n"),
            std::string::npos);
  EXPECT_TRUE(body.ends_with("</noscript>\n</body></html>\n"));
  EXPECT_TRUE(out.reporter.isQuiet());
}

// The status script's path on this server, whatever host the request's
// headers name.
TEST(CgiProgressReporter, LocationIsCutBeforeTheScriptName) {
  struct Case {
    const char* script;
    const char* expected;
  };
  // "/cgi/nph-korvex" is cut before "nph-korvex", which leaves "/cgi/" for the status script's
  // name to follow; an ".exe" ending goes with the cut. A path without that word is not cut, so
  // the name is joined straight onto "/cgi/other".
  const Case cases[] = {
      {"/cgi/nph-korvex", "/cgi/search_status.pl?task_id="},
      {"/cgi/nph-korvex.exe", "/cgi/search_status.pl?task_id="},
      {"/cgi/other", "/cgi/othersearch_status.pl?task_id="},
  };
  for (const Case& c : cases) {
    ScopedEnvironment env{{"HTTPS", nullptr},
                          {"HTTP_X_FORWARDED_HOST", "elsewhere.example"},
                          {"HTTP_HOST", "h"},
                          {"SERVER_PORT", "80"},
                          {"SCRIPT_NAME", c.script}};
    EXPECT_EQ(CCgiProgressReporter::statusLocation(), c.expected);
  }
}

// The log flag is carried over, but the log file name is not: the new reporter starts with an
// empty one although the base had "x.log".
TEST(CgiProgressReporter, TakesOverTheStateOfTheReporterItReplaces) {
  CProgressReporterBase base;
  base.setLog(true);
  base.setLogFileName("x.log");
  const CCgiProgressReporter cgi(base);
  EXPECT_TRUE(cgi.isLog());
  EXPECT_EQ(cgi.logFileName(), "");
}

// Nothing within 2 s; five points or more write the pending dots and the
// percentage; a line feed after every 80th dot.
TEST(ProgressReporterBase, PercentagesOnAClock) {
  Captured<CProgressReporterBase> out;
  out.reporter.setHtml(true);
  out.reporter.showPercentComplete(1);
  out.seconds += 1;
  out.reporter.showPercentComplete(2);
  EXPECT_EQ(out.text(), "");

  // The clock is now at 1003, 3 s after the start, so the time limit is passed, but 3 points are
  // fewer than five.
  out.seconds += 2;
  out.reporter.showPercentComplete(3);  // small step: a pending dot
  // The step is measured from the last percentage written, not from the last call: 5 - 0 reaches
  // five points, while 5 - 3 would give only another dot.
  out.seconds += 2;
  out.reporter.showPercentComplete(5);  // +5 % from 0: a percent line
  EXPECT_EQ(out.text(), ".5% complete<BR>\n");

  Captured<CProgressReporterBase> many;
  many.reporter.setHtml(true);
  // Steps of exactly 2 s are long enough for a dot each time. The 80th dot is followed by the line
  // feed and the 81st starts the next line.
  for (int i = 0; i < 81; ++i) {
    many.seconds += 2;
    many.reporter.showPercentComplete(0);
  }
  EXPECT_EQ(many.text(), std::string(79, '.') + ".\n.");
}

// Without setHtml, 10 s and 50 points still write nothing, and neither does the search summary.
// Only the success line and the file name appear.
TEST(ProgressReporterBase, CommandLineShowsNoPercentagesButSuccess) {
  Captured<CProgressReporterBase> out;
  out.seconds += 10;
  out.reporter.showPercentComplete(50);
  out.reporter.reportSearchComplete(1, 2, "url");
  out.reporter.reportSuccess("../data/20261213/F000042.dat");
  EXPECT_EQ(out.text(), "SUCCESS\n../data/20261213/F000042.dat\n");
}

TEST(ProgressReporterBase, KeepAliveAfter31Seconds) {
  Captured<CProgressReporterBase> out;
  out.seconds += 30;
  out.reporter.keepAlive();
  EXPECT_EQ(out.text(), "");
  // At 30 s nothing is due, at 31 s one line feed is. The second call in the same second adds
  // none, because the first one restarted the wait.
  out.seconds += 1;
  out.reporter.keepAlive();
  out.reporter.keepAlive();
  EXPECT_EQ(out.text(), "\n");
}

// A batch run logs every line, also once it is quiet.
TEST(ProgressReporterBase, BatchLogsEvenWhenQuiet) {
  test::TempDir dir;
  Captured<CProgressReporterBase> out;
  out.reporter.setLog(true);
  out.reporter.setLogFileName((dir / "F1.dat.log").string());
  out.reporter.printf("one %d\n", 1);
  out.reporter.setQuiet();
  out.reporter.printf("two\n");
  // A single character is not logged once the reporter is quiet: the 'x' is in neither the output
  // nor the log, while the printf line before it reaches the log.
  out.reporter.putChar('x');
  EXPECT_EQ(out.text(), "one 1\n");
  EXPECT_EQ(test::readFile(dir / "F1.dat.log"), "one 1\ntwo\n");
}

TEST(CgiProgressReporter, PageLines) {
  Captured<CCgiProgressReporter> out;
  out.reporter.setHtml(true);
  out.reporter.printPageHeader("../images/logo.gif", "Maintenance at noon");
  out.reporter.reportUploadFinished(true, true);
  // "%%s" gives a literal "%s" in the output, which shows that the formatted text is not run
  // through formatting a second time.
  out.reporter.printText("%s took %s%%s", "A", "B");
  EXPECT_EQ(out.text(),
            "<H1><IMG SRC=\"../images/logo.gif\" WIDTH=\"88\" HEIGHT=\"31\" ALIGN=\"TOP\" "
            "BORDER=\"0\" NATURALSIZEFLAG=\"3\"> Korvex Search</H1>\n"
            "Maintenance at noon\n"
            "Finished uploading search details and file...<BR>\n"
            "<B>IMPORTANT:</B> If you get disconnected or choose not to wait for your search "
            "results<BR>DO NOT RESUBMIT THE SEARCH. Your results will be sent by email when the "
            "search is complete<BR>\n\n\nSearching....<BR>\n"
            "A took B%s");
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(ProgressReporterBase, ClosingScriptSendsTheBrowserToTheReport) {
  Captured<CCgiProgressReporter> out;
  out.reporter.setHtml(true);
  // The residue count is passed as a floating-point number but must print without a fraction,
  // 3456.0 as "3456". The address appears four times: in the three script branches and in the link
  // for browsers without scripts.
  out.reporter.reportSearchComplete(12, 3456.0, "../cgi/master_results.pl?file=F1.dat");
  const std::string url = "../cgi/master_results.pl?file=F1.dat";
  EXPECT_EQ(out.text(),
            "12 sequences and 3456 residues checked.<BR>\n"
            "<SCRIPT LANGUAGE=\"JavaScript\">\n"
            "<!-- Begin hiding Javascript from old browsers.\n"
            "if(window.navigator.userAgent.indexOf(\"MSIE\") != -1){\n"
            "  window.location.replace(\"" +
                url +
                "\");\n"
                "} else if (window.location.replace == null){\n"
                "  window.location.assign(\"" +
                url +
                "\");\n"
                "} else {\n"
                "  window.location.replace(\"" +
                url +
                "\");\n"
                "}\n\n\n"
                "// End hiding Javascript from old browsers. -->\n"
                "</SCRIPT>\n<NOSCRIPT>\n"
                "<A HREF=\"" +
                url +
                "\">Click here to see Search Report</A>\n"
                "</NOSCRIPT>\n</BODY></HTML>\n");
}

}  // namespace
}  // namespace korvex
