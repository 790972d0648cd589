// The engine's small text helpers: the address of the running CGI script,
// URL and HTML escaping for what the engine writes into pages and links,
// case-insensitive comparison, and the line and token scanning that the
// readers of uploads, queries and configuration lines share.
//
// C texts are NUL-terminated byte strings; "blank" means the space character.
// The helpers keep no state, except kx_strtok, whose position belongs to the
// calling thread. buildScriptUrl reads the CGI variables of the environment.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessolin {

// The URL of the running CGI script, from the CGI variables: with withHost,
// scheme and host first ("https://" when HTTPS is "on" in any case or
// SERVER_PORT is "443"; the host from HTTP_X_FORWARDED_HOST or HTTP_HOST,
// else SERVER_NAME or "localhost" with ":" and SERVER_PORT unless it is the
// scheme's default port); then SCRIPT_NAME ("/" when it is unset and withHost
// is set), then "?" and query when query is not empty.
std::string buildScriptUrl(bool withHost, const std::string& query);

// Appends value as printf's "%.*f" (fixed) or "%.*g" (general) writes it
// with precision: through to_chars, which is specified to write the same
// characters, without parsing a format for every number. A negative
// precision, which printf takes as none, goes through printf.
void appendPrintfNumber(std::string& text, double value, std::chars_format format, int precision);

// strtod's value and end for text (in the C locale the engine runs in):
// plain decimal numbers through from_chars, which rounds them as strtod
// does, everything else (leading blanks or "+", hexadecimal, out of range)
// through strtod itself.
double parseDouble(const char* text, char** end);

// Letters, digits and "_" stay; every other byte becomes "%" and two
// lower-case hexadecimal digits.
std::string urlEncode(std::string_view text);
// "%" and two hexadecimal digits (either case) become that byte; anything
// else, "+" and a "%" without two digits after it included, is copied.
std::string urlDecode(std::string_view text);
// '"' "<" ">" "&" become "&quot;" "&lt;" "&gt;" "&amp;". Without
// escapeAllAmpersands an "&" that already begins "&amp;" is copied unchanged.
std::string htmlEscape(std::string_view text, bool escapeAllAmpersands);

// A page's text for a reader of plain text (a command-line client): every
// tag goes, a line break ("<br>", any case) as a space, and the entities
// htmlEscape writes ("&quot;" "&lt;" "&gt;" "&amp;") and "&#39;" and
// "&nbsp;" become their characters again.
std::string htmlToPlainText(std::string_view html);

// A text from outside (a request, an upload) made safe to write into a log
// line or a page: carriage return, line feed and tab become "\r", "\n"
// and "\t", every other control character and every byte that is no part
// of a valid UTF-8 sequence "\x" and two lower-case hexadecimal digits, so
// that no text can start a line of its own or put raw binary in a log.
std::string escapeControlCharacters(std::string_view text);

// Every "<" becomes "&lt;" and every ">" "&gt;".
std::string escapeAngleBrackets(std::string_view text);
// The same for a text allocated with malloc: *text is replaced by a new
// malloc'd text and the old one freed. A null text is left alone; when no
// memory is left the old text stays.
void escapeAngleBrackets(char** text);
// Copies text without its "<" and ">" characters, at most size - 2 of them,
// and ends the copy with NUL. A size below 2 gives an empty copy (or nothing
// at all for size 0).
void copyWithoutAngleBrackets(const char* text, char* buffer, int size);

// Case-insensitive comparison: negative, 0 or positive.
int kx_stricmp(const char* a, const char* b);
// 0 when the first n characters of text equal those of prefix ignoring case,
// else -1. The end of either text within the n characters counts as a
// difference; n = 0 gives 0. A prefix test with n = the prefix's length.
int kx_strnicmp(const char* text, const char* prefix, std::size_t n);

// True when every character before the first NUL, CR or LF is a blank, a tab
// or Ctrl-Z (26). A null or empty text is blank.
bool isBlankLine(const char* text);

// The character after the first line end (CR LF and LF CR count as one, a
// lone CR or LF as one); null when text is null, has no line end, or ends
// right after it.
const char* nextLine(const char* text);
inline char* nextLine(char* text) {
  return const_cast<char*>(nextLine(static_cast<const char*>(text)));
}

// The first character of text that is in set, or null. With skipBackBlanks
// the result moves back over the blanks just before it, never before text.
const char* findAnyOf(const char* text, bool skipBackBlanks, const char* set);
// The first character of text that is in set, looking only before end when
// end is not null; null when none.
const char* findAnyOfBefore(const char* text, const char* set, const char* end);
// The first c in text, looking only before end when end is not null.
const char* findCharBefore(const char* text, int c, const char* end);
// text advanced past its leading characters that are in set; null for null.
const char* skipChars(const char* text, const char* set);

// Removes trailing blanks, tabs, CRs and LFs in place.
void trimRight(char* text);
// Reverses text in place and returns it. With mirrorBrackets each of ( ) [ ]
// { } then becomes its partner, so a reversed pattern stays balanced.
char* reverseString(char* text, bool mirrorBrackets);

// A tokenizer whose position the caller keeps in *state (null before the
// first call; text is read only on that call). The first call skips leading
// blanks and tabs and sets *quoted when a double quote follows; that mode
// holds for the later calls. Quoted mode returns the texts between pairs of
// double quotes; plain mode the runs between blanks, tabs and commas (quotes
// are kept). The character ending a token is overwritten with NUL. Null at
// the end, for an empty token, and in quoted mode when a quote is missing.
char* nextToken(char* text, char** state, bool* quoted);

// strtok with a position of the calling thread's own.
char* kx_strtok(char* text, const char* delimiters);

}  // namespace tessolin
