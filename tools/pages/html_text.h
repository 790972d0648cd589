// Text made safe for the pages: every text that comes from a results file,
// a configuration file or a request goes through one of these before it
// reaches a page, so that no such text can open markup, leave an attribute
// or bend a link.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex::pages {

// For element content and double-quoted attribute values: & < > " ' become
// entities; bytes below 0x20 other than tab, line feed and carriage return
// (which no page needs and some browsers mishandle) become U+FFFD.
std::string escapeHtml(std::string_view text);
// escapeHtml of at most the first limit bytes of text, cut before a
// character that would not fit whole, and an ellipsis after them when text
// is longer: a description or title of megabytes in a crafted file takes a
// line of a page, not megabytes of it.
std::string escapeHtmlShortened(std::string_view text, std::size_t limit);

// For one component of a query string: everything but unreserved characters
// (letters, digits, - _ . ~) and "/" as %XX.
std::string urlEncode(std::string_view text);

// The reverse of a form's encoding: "+" is a blank and %XX its byte; a "%"
// without two hexadecimal digits stays as it is.
std::string formDecode(std::string_view text);

}  // namespace korvex::pages
