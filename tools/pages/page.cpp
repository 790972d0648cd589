/*
 * Frames HTML bodies as complete CGI answers. writePageStart sends the headers, the document head
 * with its inline style sheet, and the navigation links. The caller's body follows unchanged, and
 * writePageEnd closes the document. writePage runs these in that order, and writeMessagePage feeds
 * it one escaped paragraph. The status leaves with the first bytes, so it must be settled before
 * any body is sent.
 */
#include "pages/page.h"

#include <ctime>

#include "pages/html_text.h"

namespace korvex::pages {

namespace {

// Plain and readable without any file of its own: the pages are served by
// CGI programs, so the sheet travels inside each page.
constexpr const char* kStyle = R"(
body{font-family:sans-serif;margin:1em 2em;color:#111;background:#fff}
h1{font-size:1.4em;margin:.2em 0}h2{font-size:1.15em;margin:1.2em 0 .4em;border-bottom:1px solid #ccc}
nav a{margin-right:1.2em}table{border-collapse:collapse;margin:.3em 0}
th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}
th{background:#eef}td.num{text-align:right;font-variant-numeric:tabular-nums}
.muted{color:#666}.decoy{color:#a33}.match{background:#dfd}.sig{font-weight:bold}
.notice{background:#ffd;border:1px solid #cc9;padding:.4em}.mono{font-family:monospace}
fieldset{margin:.6em 0;border:1px solid #ccc}label{display:inline-block;min-width:11em}
form.inline{display:inline}svg{border:1px solid #ccc;background:#fff}
)";

}  // namespace

const char* reasonPhrase(Status status) {
  switch (status) {
    case Status::kOk:
      return "OK";
    case Status::kBadRequest:
      return "Bad Request";
    case Status::kForbidden:
      return "Forbidden";
    case Status::kNotFound:
      return "Not Found";
    case Status::kServerError:
      return "Internal Server Error";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "Internal Server Error";
}

// The empty line after the last header ends the header block; a header written later would show up
// as page text. title is escaped at both places it appears, so callers pass it raw.
void writePageStart(std::ostream& out, Status status, const std::string& title) {
  out << "Status: " << static_cast<int>(status) << ' ' << reasonPhrase(status) << "\r\n"
      << "Content-Type: text/html; charset=UTF-8\r\n"
      << "Cache-Control: no-store\r\n"
      << "X-Content-Type-Options: nosniff\r\n"
      << "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
         "img-src 'self' data:; form-action 'self'; frame-ancestors 'none'\r\n"
      << "\r\n"
      << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>"
      << escapeHtml(title) << "</title>\n<link rel=\"icon\" href=\"../favicon.ico\">\n<style>"
      << kStyle
      << "</style></head>\n<body>\n<nav><a href=\"korvex-form?search=MIS\">MS/MS ion search</a>"
      << "<a href=\"korvex-form?search=PMF\">Peptide mass fingerprint</a>"
      << "<a href=\"korvex-form?search=SQ\">Sequence query</a>"
      << "<a href=\"korvex-jobs\">Searches</a></nav>\n<h1>" << escapeHtml(title) << "</h1>\n";
  // Sends the frame out while the body may still be in the making.
  out.flush();
}

void writePageEnd(std::ostream& out) {
  out << "\n</body></html>\n";
  out.flush();
}

void writePage(std::ostream& out, Status status, const std::string& title,
               const std::string& body) {
  writePageStart(out, status, title);
  // body is written as it stands, so its texts must be escaped already.
  out << body;
  writePageEnd(out);
}

std::string formatUtcTime(std::int64_t seconds) {
  if (seconds <= 0) return {};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // The reentrant form fills the caller's struct instead of a shared static one.
  gmtime_r(&time, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

void writeMessagePage(std::ostream& out, Status status, const std::string& title,
                      const std::string& message) {
  writePage(out, status, title, "<p class=\"notice\">" + escapeHtml(message) + "</p>");
}

}  // namespace korvex::pages
