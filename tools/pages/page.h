// The frame every page shares: the CGI answer's headers (a status, the
// content type, no caching, and a content policy that forbids scripts and
// anything from another server), the document head with its one style
// sheet, the links between the pages, and the end of the document.
//
// Bodies are built by the callers from escaped texts (html_text.h); this
// unit escapes the title itself.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace korvex::pages {

// HTTP statuses the pages answer with.
enum class Status {
  kOk = 200,
  kBadRequest = 400,
  kForbidden = 403,
  kNotFound = 404,
  kServerError = 500
};

// The reason phrase of a status ("OK", "Not Found", ...).
const char* reasonPhrase(Status status);

// Writes the CGI headers and the whole page with body inside the frame.
void writePage(std::ostream& out, Status status, const std::string& title, const std::string& body);
// The same in parts, for a page sent while its body is made: the headers
// and the frame up to the body (flushed), then, after the body, the end.
void writePageStart(std::ostream& out, Status status, const std::string& title);
void writePageEnd(std::ostream& out);

// Seconds since 1970 as "2026-01-01 12:00:00 UTC"; "" for 0 or less.
std::string formatUtcTime(std::int64_t seconds);

// A page holding only a message, for refusals and failures; message is
// escaped here.
void writeMessagePage(std::ostream& out, Status status, const std::string& title,
                      const std::string& message);

}  // namespace korvex::pages
