/*
 * Writes what the client sees of a running search, as an HTML page, a plain CGI answer or
 * command-line text. Text passes through write, which sends it to the output unless quiet and
 * appends it to the log once a log file is named. startResponse sends the HTTP headers and must
 * come before any page text; a flag keeps it from sending them twice. Changing the kind of
 * reporter in mid-run copies the state of the previous one, so its timers, dots and the started
 * flag carry on. Progress output is held back by a clock that can be replaced.
 */
#include "nph_korvex/driver/progress_reporter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/process_control.h"
#include "platform/regular_file.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/io/string_helpers.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/messages/error_reporter.h"

#ifndef KORVEX_VERSION_TEXT
// Stands in only when the build defines no text of its own. It has to be a string literal, as must
// the revision below, which is joined to its neighbours at compile time.
#define KORVEX_VERSION_TEXT "0.1.0"
#endif
#ifndef KORVEX_REVISION_TEXT
#define KORVEX_REVISION_TEXT "dev"
#endif

namespace korvex {

namespace {

// Header lines of the HTTP answer end in CR LF; page lines in LF.
constexpr const char* kHeaderEnd = "\r\n";
// statusLocation cuts the script's URL at this name to find the directory it shares with the
// status page.
constexpr const char* kScriptName = "nph-korvex";

// Lets the rest of the class call the clock without testing it, since calling an empty
// std::function throws.
SecondsClock systemClockIfEmpty(SecondsClock clock) {
  if (clock) return clock;
  return [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

std::string formatted(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up args, so a second pass for long text needs its own copy. Every way
  // out has to end that copy.
  va_copy(copy, args);
  char buffer[1024];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string text;
  if (length < 0) {
    va_end(copy);
    return text;
  }
  // The length excludes the terminator, so 1023 characters still fit the buffer and 1024 take the
  // second pass. There the string is one longer to hold the terminator, which is then cut off. A
  // negative length, a formatting error, gives empty text.
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<std::size_t>(length));
  } else {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, copy);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(copy);
  return text;
}

// The status line and location (when the server said its protocol), the
// server's name and the content type, each ended; the blank line is the
// caller's.
std::string httpHeaders(const std::string& status, const std::string& contentType,
                        const std::string& location = {}) {
  const std::string protocol =
      platform::environmentValue("SERVER_PROTOCOL").value_or(std::string());
  std::string headers;
  // Without a protocol from the server neither the status nor the location is sent. A redirect
  // then relies on the script and link in its page.
  if (!protocol.empty()) {
    headers += protocol + " " + status + kHeaderEnd;
    if (!location.empty()) headers += "Location: " + location + kHeaderEnd;
  }
  if (const std::optional<std::string> software = platform::environmentValue("SERVER_SOFTWARE")) {
    headers += "Server: " + *software + kHeaderEnd;
  }
  headers += "Content-type: " + contentType + kHeaderEnd;
  headers += std::string("Pragma: no-cache") + kHeaderEnd;
  return headers;
}

}  // namespace

// ---- CProgressReporterBase ----

CProgressReporterBase::CProgressReporterBase(SecondsClock clock)
    : m_clock(systemClockIfEmpty(std::move(clock))) {
  // All three timers begin at construction, so the first progress output and the first keep-alive
  // wait their full interval.
  m_lastProgressCall = m_lastPercentLine = m_lastKeepAlive = now();
}

void CProgressReporterBase::takeStateFrom(const CProgressReporterBase& other) {
  m_responseStarted = other.m_responseStarted;
  m_clock = other.m_clock;
  m_output = other.m_output;
  m_lastProgressCall = other.m_lastProgressCall;
  m_lastPercentLine = other.m_lastPercentLine;
  m_lastPercent = other.m_lastPercent;
  m_dotsShown = other.m_dotsShown;
  m_pendingDots = other.m_pendingDots;
  m_html = other.m_html;
  m_log = other.m_log;
  m_quiet = other.m_quiet;
  // The log name is not taken over. write logs nothing until setLogFileName is called on the new
  // reporter, even if logging itself was switched on.
  m_logFileName.clear();
  m_lastKeepAlive = other.m_lastKeepAlive;
}

void CProgressReporterBase::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  write(text);
}

void CProgressReporterBase::write(const std::string& text) {
  // Quiet silences the output alone; the log below still receives the text.
  if (!m_quiet) {
    std::fwrite(text.data(), 1, text.size(), m_output);
  }
  if (m_log && !m_logFileName.empty()) {
    appendToLog(text);
  }
}

void CProgressReporterBase::appendToLog(const std::string& text) {
  // The file is opened and closed for each piece of text, so several processes can add to one log.
  // A log that cannot be opened is reported and skipped, and the search goes on.
  std::FILE* log = korvex::platform::openFileStream(m_logFileName.c_str(), "a+");
  if (log == nullptr) {
    korvex::platform::reportSkippedLog(m_logFileName, errno);
    return;
  }
  const int fd = fileno(log);
  // Quiet: a lock held too long elsewhere lets the line go unlocked.
  const bool locked = tessolin::lockFileRegion(fd, 0, 4, m_logFileName.c_str(), true) == 0;
  std::fwrite(text.data(), 1, text.size(), log);
  // Flushed while the lock is held, so the text is in the file before another writer gets its
  // turn. fclose alone would write it after the unlock.
  std::fflush(log);
  if (locked) tessolin::unlockFileRegion(fd, 0, 4, m_logFileName.c_str(), true);
  std::fclose(log);
}

void CProgressReporterBase::flush() {
  if (!m_quiet) std::fflush(m_output);
}

void CProgressReporterBase::printVersion(const std::string& programName) {
  printf("%s - Version %s\n", programName.c_str(), programVersionText());
}

void CProgressReporterBase::printVersionBuildMeta(const std::string& programName) {
  printf("%s - Version %s%s; kxparser %s%s\n", programName.c_str(), programVersionText(),
         programBuildText(), parserLibraryVersionText(), parserLibraryBuildText());
}

// By default these steps print nothing, which suits command-line use; the CGI reporters override
// those they show. Only the end of the upload does something here, flushing what is waiting.
void CProgressReporterBase::startResponse(std::uint64_t, const std::string&) {}
void CProgressReporterBase::printPageHeader(const std::string&, const std::string&) {}
void CProgressReporterBase::reportUploadFinished(bool, bool) { flush(); }
void CProgressReporterBase::reportStage(const std::string&) {}
void CProgressReporterBase::reportStageComplete(const std::string&) {}
void CProgressReporterBase::reportWaitingForSubCluster() {}
void CProgressReporterBase::endLine() {}
void CProgressReporterBase::reportWritingResults(bool) {}
void CProgressReporterBase::reportWritingProgress() {}
void CProgressReporterBase::endWritingResults() {}
void CProgressReporterBase::printText(const std::string&, const std::string&, const std::string&) {}
void CProgressReporterBase::reportProgramProgress(const std::string&) {}
void CProgressReporterBase::reportProgramExit(const std::string&, int) {}

void CProgressReporterBase::keepAlive() {
  if (m_quiet) return;
  const std::int64_t t = now();
  // Measured from the last keep-alive and not from the last output, so a blank line can follow
  // other text closely.
  if (t - m_lastKeepAlive < kKeepAliveSeconds) return;
  printf("\n");
  flush();
  m_lastKeepAlive = t;
}

void CProgressReporterBase::showPercentComplete(int percent) {
  const std::int64_t t = now();
  // Calls that come too soon are dropped without being counted, which lets search code call this
  // as often as it likes.
  if (t - m_lastProgressCall < kProgressQuietSeconds) return;
  const int step = percent - m_lastPercent;
  // A jump of 5 or more gets a percent line at once, while 1 to 4 wait until the last line is old
  // enough. From 10, a call with 15 prints, a call with 12 may have to wait, and a repeated 10 or
  // a lower number adds just a dot.
  if (step > 4 || (step > 0 && t - m_lastPercentLine > kPercentLineSeconds)) {
    const int from = m_pendingDots;
    // Lines grow by at least one dot up to kMaxDots, and dots already printed while waiting count
    // towards them. With 3 dots on the last line and 1 pending, the target is 4 and the loop adds
    // dots 2 to 4. With 7 pending, the target is 7 and nothing is added, provided the limit allows
    // it.
    m_dotsShown = std::min(std::max(m_dotsShown + 1, m_pendingDots), kMaxDots);
    if (m_html && !m_quiet) {
      for (int dot = from + 1; dot <= m_dotsShown; ++dot) {
        printf(dot % kDotsPerLine == 0 ? ".\n" : ".");
      }
      printf("%d%% complete<BR>\n", percent);
    }
    m_lastPercent = percent;
    m_pendingDots = 0;
    m_lastPercentLine = t;
  } else {
    // Counted even where no dot is printed, so the next percent line knows how many came before. A
    // non-HTML reporter stops after noting the time.
    ++m_pendingDots;
    if (!m_html) {
      m_lastProgressCall = t;
      return;
    }
    if (!m_quiet) printf(m_pendingDots % kDotsPerLine == 0 ? ".\n" : ".");
  }
  if (m_html) flush();
  m_lastProgressCall = t;
}

void CProgressReporterBase::putChar(char character) {
  if (m_quiet) return;
  printf("%c", character);
  flush();
}

void CProgressReporterBase::reportSearchComplete(long sequences, double residues,
                                                 const std::string& reportUrl) {
  if (m_quiet || !m_html) return;
  const char* url = reportUrl.c_str();
  // Residues are a double and are printed without decimals, so 2500000.0 appears as 2500000. The
  // flush after this line shows the totals before the browser is sent on to the report.
  printf("%ld sequences and %.0f residues checked.<BR>\n", sequences, residues);
  flush();
  printf("<SCRIPT LANGUAGE=\"JavaScript\">\n");
  printf("<!-- Begin hiding Javascript from old browsers.\n");
  printf("if(window.navigator.userAgent.indexOf(\"MSIE\") != -1){\n");
  printf("  window.location.replace(\"%s\");\n", url);
  printf("} else if (window.location.replace == null){\n");
  printf("  window.location.assign(\"%s\");\n", url);
  printf("} else {\n");
  printf("  window.location.replace(\"%s\");\n", url);
  printf("}\n\n\n");
  printf("// End hiding Javascript from old browsers. -->\n");
  printf("</SCRIPT>\n");
  printf("<NOSCRIPT>\n");
  printf("<A HREF=\"%s\">Click here to see Search Report</A>\n", url);
  printf("</NOSCRIPT>\n");
  // Closes the page that startResponse left open, so no page text should follow this call.
  printf("</BODY></HTML>\n");
  flush();
}

void CProgressReporterBase::reportSuccess(const std::string& resultsFileName) {
  // The plain outcome is for command-line users. An HTML page ends through reportSearchComplete
  // instead.
  if (m_quiet || m_html) return;
  // What the page shows as warnings, before the outcome, and what the
  // search fell short of, as its results file and job entry say.
  tessolin::errorReporter().printPlainWarnings();
  for (const std::string& sentence : tessolin::searchShortfalls().sentences()) {
    printf("Warning: %s\n", sentence.c_str());
  }
  printf("SUCCESS\n%s\n", resultsFileName.c_str());
}

// ---- CPlainCgiProgressReporter ----

CPlainCgiProgressReporter::CPlainCgiProgressReporter(const CProgressReporterBase& previous)
    : CProgressReporterBase(previous.clock()) {
  // Replaces the fresh timers of the base with those of the previous reporter. If that one had
  // already started its response, startResponse does nothing here and no second set of headers is
  // sent.
  takeStateFrom(previous);
}

void CPlainCgiProgressReporter::startResponse(std::uint64_t, const std::string&) {
  if (m_responseStarted) return;
  m_responseStarted = true;
  // The extra line end after the headers is the blank line that separates them from the body.
  write(httpHeaders("200 OK", "text/plain;charset=UTF-8") + kHeaderEnd);
  flush();
}

// ---- CCgiProgressReporter ----

CCgiProgressReporter::CCgiProgressReporter(SecondsClock clock)
    : CProgressReporterBase(std::move(clock)) {}

CCgiProgressReporter::CCgiProgressReporter(const CProgressReporterBase& previous)
    : CProgressReporterBase(previous.clock()) {
  takeStateFrom(previous);
}

std::string CCgiProgressReporter::commentLine() {
  // A comment that browsers do not display, used as padding: 17 characters, 78 spaces, the closing
  // mark and a line end make 99 bytes.
  return "<!-- comment here" + std::string(78, ' ') + "-->\n";
}

std::string CCgiProgressReporter::statusLocation() {
  // A path on this server: a host taken from the request's Host header would
  // let anyone send the browser (or a cache) elsewhere.
  std::string url = tessolin::buildScriptUrl(false, "");
  const std::size_t cut = url.find(kScriptName);
  // A URL of /cgi/nph-korvex becomes /cgi/ and then /cgi/search_status.pl?task_id=, to which the
  // caller adds the number. If the name is not found, the URL is kept whole and the status page is
  // appended to it.
  if (cut != std::string::npos) url.erase(cut);
  return url + "search_status.pl?" + "task_id=";
}

void CCgiProgressReporter::startResponse(std::uint64_t taskId, const std::string&) {
  if (m_responseStarted) return;
  m_responseStarted = true;
  // Redirecting takes both a log, where progress can go on being recorded, and a task number for
  // the status page to look up. Failing either, the browser stays on this page and watches the
  // search here.
  const bool redirect = isLog() && taskId != 0;
  const std::string id = std::to_string(taskId);
  const std::string location = redirect ? statusLocation() : std::string();

  std::string headers = httpHeaders(redirect ? "303 See Other" : "200 OK",
                                    "text/html;charset=UTF-8", redirect ? location + id : "");

  if (redirect) {
    std::string page = "<!DOCTYPE html>\n<html><head><title>Redirect</title></head><body>\n";
    for (int i = 0; i < kCommentLines; ++i) page += commentLine();
    page += "<script type=\"text/javascript\">\n<!-- \n";
    page += "if (typeof window.location.replace != 'undefined') {\n";
    page += "  window.location.replace(\"" + location + id + "\");\n";
    page += "  document.write('<p>Starting search...</p>');\n}\n// -->\n</script>\n";
    page += "<noscript>\n<a href=\"" + location + id + "\">Click here to redirect</a>\n";
    page += "</noscript>\n</body></html>\n";
    // The page is built in full before the headers are finished because its size in bytes must be
    // known. Text added to it after this point would make the length wrong.
    headers += "Content-Length: " + std::to_string(page.size()) + kHeaderEnd;
    headers += std::string("Connection: close") + kHeaderEnd + kHeaderEnd;
    write(headers);
    flush();
    // Standard output carries bytes unchanged here: no text mode to leave.
    write(page);
    flush();
    // The announced length is used up, so nothing more may be sent on this connection. Quiet holds
    // back all later page text, while write can still fill a log named afterwards.
    setQuiet();
    return;
  }
  std::string page = headers + kHeaderEnd;
  page += "<HTML>\n<HEAD><TITLE>Korvex searching...</TITLE>\n";
  page += "<LINK REL=\"shortcut icon\" HREF=\"../favicon.ico\">\n";
  page += "<META HTTP-EQUIV=\"Expires\" CONTENT=\"0\">\n";
  page += "<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n";
  page += "</HEAD><BODY BGCOLOR='#FFFFFF'>\n";
  for (int i = 0; i < kCommentLines; ++i) page += commentLine();
  // The body is left open on purpose of the steps that follow, which add their text to it as the
  // search goes on.
  write(page);
  flush();
}

void CCgiProgressReporter::printPageHeader(const std::string& logoImage,
                                           const std::string& message) {
  if (isQuiet()) return;
  printf(
      "<H1><IMG SRC=\"%s\" WIDTH=\"88\" HEIGHT=\"31\" ALIGN=\"TOP\" BORDER=\"0\" "
      "NATURALSIZEFLAG=\"3\"> Korvex Search</H1>\n",
      logoImage.c_str());
  if (!message.empty()) printf("%s\n", message.c_str());
  flush();
}

void CCgiProgressReporter::reportUploadFinished(bool fileUploaded, bool emailNotice) {
  if (isQuiet()) return;
  printf("Finished uploading search details%s...<BR>\n", fileUploaded ? " and file" : "");
  if (emailNotice) {
    printf(
        "<B>IMPORTANT:</B> If you get disconnected or choose not to wait for your search "
        "results<BR>");
    printf(
        "DO NOT RESUBMIT THE SEARCH. Your results will be sent by email when the search is "
        "complete<BR>\n");
  }
  printf("\n\nSearching....<BR>\n");
  flush();
}

void CCgiProgressReporter::reportStage(const std::string& stage) {
  if (!isQuiet()) printf("Search stage: %s<BR>\n", stage.c_str());
}

void CCgiProgressReporter::reportStageComplete(const std::string& text) {
  if (!isQuiet()) printf("%s complete<BR>\n", text.c_str());
}

void CCgiProgressReporter::reportWaitingForSubCluster() {
  if (isQuiet()) return;
  // The sentence opens the line and further calls add dots to it. endLine closes the line and
  // clears the flag, so a later wait starts with the sentence again.
  if (!m_waitLineOpen) {
    printf("Waiting for sub cluster to become available<BR>\n");
    m_waitLineOpen = true;
  } else {
    printf(".");
  }
  flush();
}

void CCgiProgressReporter::endLine() {
  if (!isQuiet() && m_waitLineOpen) printf("<BR>\n");
  m_waitLineOpen = false;
}

void CCgiProgressReporter::reportWritingResults(bool show) {
  if (isQuiet()) return;
  // Setting the time here makes the first dot wait a full interval. With show false no line is
  // opened, and both the dots and the closing break are left out.
  m_lastWritingDot = now();
  m_writingLineOpen = show;
  if (show) printf("Writing results file.");
}

void CCgiProgressReporter::reportWritingProgress() {
  if (isQuiet() || !m_writingLineOpen) return;
  const std::int64_t t = now();
  if (t - m_lastWritingDot < kWritingDotSeconds) return;
  printf(".");
  flush();
  m_lastWritingDot = t;
}

void CCgiProgressReporter::endWritingResults() {
  if (!isQuiet() && m_writingLineOpen) printf("<BR>\n");
}

void CCgiProgressReporter::printText(const std::string& format, const std::string& first,
                                     const std::string& second) {
  if (isQuiet() || format.empty()) return;
  // The caller's format is filled in by hand: only "%s" and "%%" are
  // directives, so no text can make it read what was not passed.
  std::string text;
  const std::string* next[] = {&first, &second};
  int used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        // A third %s prints nothing, since there are two texts to fill in. The format "%s of %s%%"
        // with 3 and 10 gives "3 of 10%". Other pairs such as %d, and a percent sign at the very
        // end, are copied as they stand.
        if (used < 2) text += *next[used++];
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        text += '%';
        ++i;
        continue;
      }
    }
    text += format[i];
  }
  // Sent through write and not printf, so percent signs inside the inserted texts are not read as
  // directives.
  write(text);
  flush();
}

void CCgiProgressReporter::reportProgramProgress(const std::string& command) {
  // The command is not shown; an empty one merely means there is nothing to report, here and for
  // the exit code below.
  if (isQuiet() || command.empty()) return;
  printf(".");
  flush();
}

void CCgiProgressReporter::reportProgramExit(const std::string& command, int exitCode) {
  if (isQuiet() || command.empty()) return;
  printf(" [rc=%d]<br>\n", exitCode);
  flush();
}

// Overrides the base so that no SUCCESS text gets into the page, whatever the HTML flag taken from
// a previous reporter says.
void CCgiProgressReporter::reportSuccess(const std::string&) {}

const char* programVersionText() { return KORVEX_VERSION_TEXT; }
const char* programBuildText() { return " (" KORVEX_REVISION_TEXT ")"; }
// Built from the same texts as the program's own, so the two versions printed by
// printVersionBuildMeta always agree.
const char* parserLibraryVersionText() { return KORVEX_VERSION_TEXT; }
const char* parserLibraryBuildText() { return " (" KORVEX_REVISION_TEXT ")"; }

}  // namespace korvex
