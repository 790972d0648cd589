// Text conversion between the XML library's UTF-16 strings and the
// program's 8-bit strings. The engine runs in the "C" locale, where the
// library's local code page would lose every non-ASCII character, so the
// program's own texts (names, element text, file paths) are always UTF-8.
// Free of the library: the programs and the XML module both use it.
#pragma once

#include <string>

namespace kxparser_internal::xmltext {

using XString = std::basic_string<char16_t>;

// UTF-8 of a null-terminated UTF-16 text; "" for null.
std::string toUtf8(const char16_t* text);
// toUtf8 appended to out, which keeps its buffer from one text to the next.
void appendUtf8(const char16_t* text, std::string& out);
// UTF-16 of a UTF-8 text ("" for null); each ill-formed sequence becomes
// U+FFFD. Returns false when there was one.
bool decodeUtf8(const char* text, XString& out);
// decodeUtf8 for names and lookups, where a bad byte simply matches nothing.
XString fromUtf8(const char* text);
inline XString fromUtf8(const std::string& text) { return fromUtf8(text.c_str()); }

}  // namespace kxparser_internal::xmltext
