/*
 * Builds the message texts of the layer's exceptions. The constructors do little more than store
 * their arguments; getText puts the text together, with a failure code indexing a table of ASCII
 * texts that asciiText turns into the build's character type. For system errors the narrow build
 * asks one shared message catalogue, while the wide build asks the win32 platform helpers. The
 * tables are tied to the codes only by position, so a new or moved code has to change its table
 * too.
 */
#include "pal/pal_exception.h"

#include <array>
#include <string_view>

#include "pal/pal_msg_catalog.h"
#if defined(KORVEX_PAL_WIDE)
#include <cstdio>

#include "platform/win32_errors.h"
#endif

namespace KORVEX_PAL_NAMESPACE {

// Copies unit by unit without decoding, so the input has to be ASCII: where char is signed, a byte
// such as 0xE9 would become 0xFFE9 in the wide build.
String asciiText(std::string_view ascii) { return String(ascii.begin(), ascii.end()); }

namespace {

// Texts of each class's failure codes, indexed by code.
constexpr std::array<std::string_view, 3> kCvtCodeTexts = {"No error", "Invalid input",
                                                           "Unused trailing input data"};
// The array size is written by hand: raising it without adding a text leaves an empty entry, which
// codeText would return instead of its "Unknown error" text.
constexpr std::array<std::string_view, 3> kCodeCvtCodeTexts = {
    "No error", "Input buffer exhausted", "Character sequence invalid or has no mapping"};
#if !defined(KORVEX_PAL_WIDE)
constexpr std::array<std::string_view, 7> kDecodeCodeTexts = {"No error",
                                                              "Input buffer exhausted",
                                                              "Output buffer exhausted",
                                                              "Illegal character",
                                                              "Excessive padding",
                                                              "Invalid escape sequence",
                                                              "Unescaped special character"};
#else
constexpr std::array<std::string_view, 7> kIniCodeTexts = {"No error",
                                                           "Failed to read from stream",
                                                           "Failed to write to stream",
                                                           "Not a valid INI file format",
                                                           "Bad section name",
                                                           "Bad parameter name",
                                                           "Bad parameter value"};
#endif

template <std::size_t N>
String codeText(const std::array<std::string_view, N>& table, std::int32_t code) {
  // A code outside the table still gives a text: code 3 with a three-entry table yields "Unknown
  // error 3".
  if (code >= 0 && static_cast<std::size_t>(code) < N) return asciiText(table[code]);
  return asciiText("Unknown error " + std::to_string(code));
}

// Offset 5 with code 2 of StrCodeCvtError gives "Code conversion error: Character sequence invalid
// or has no mapping (offset 5)".
String withOffset(std::string_view prefix, String text, std::uint64_t offset) {
  return asciiText(prefix) + text + asciiText(" (offset " + std::to_string(offset) + ")");
}

#if !defined(KORVEX_PAL_WIDE)
// Created on first use and destroyed at exit; its lookups are serialised by its
// own lock, so any thread may ask it.
MsgCatalog& systemCatalog() {
  static MsgCatalog catalog{std::string()};
  return catalog;
}
#endif

}  // namespace

Exception::Exception(int line, const char* file)
    : m_sourceLine(line), m_sourceFile(file ? file : "") {}

// A string cannot be built from a null pointer, so null becomes empty text; the macro gives that
// literal the build's character type.
AssertFailure::AssertFailure(const Char* message, int line, const char* file)
    : Exception(line, file), m_message(message ? message : KORVEX_PAL_TEXT("")) {}

String AssertFailure::getText() const { return asciiText("Assert Failure: ") + m_message; }

WindowsError::WindowsError(std::uint32_t error, int line, const char* file)
    : Exception(line, file), m_error(error) {}

#if defined(KORVEX_PAL_WIDE)
namespace win32 = korvex::platform::win32;

String WindowsError::getText() const {
  const win32::HRESULT code = win32::hresultFromWin32(m_error);
  if (auto text = win32::messageText(code)) return asciiText(*text);
  // The 16 characters of the prefix, eight hex digits and the terminator take 25 bytes. The number
  // shown is the converted code, not m_error itself.
  char unknown[32];
  std::snprintf(unknown, sizeof unknown, "Unknown error 0x%08X", static_cast<unsigned>(code));
  return asciiText(unknown);
}

std::uint32_t windowsErrorCode(int errnoValue) { return win32::win32FromErrno(errnoValue); }
#else
// The catalogue has an empty base name, so the lookup goes straight to the C library's errno
// texts.
String WindowsError::getText() const { return systemCatalog().getMessage(m_error); }

// A negative value wraps: -1 becomes 0xffffffff, which the catalogue reports as not found.
std::uint32_t windowsErrorCode(int errnoValue) { return static_cast<std::uint32_t>(errnoValue); }
#endif

StrErrorBase::StrErrorBase(std::int32_t code, std::uint64_t offset, bool hasOffset, int line,
                           const char* file)
    : Exception(line, file), m_offset(offset), m_hasOffset(hasOffset), m_code(code) {}

// The offset 0 is only a filler here; hasOffset() tells it from a real position 0.
StrCvtError::StrCvtError(int code, int line, const char* file)
    : StrErrorBase(code, 0, false, line, file) {}

String StrCvtError::getText() const {
  return asciiText("Conversion error: ") + codeText(kCvtCodeTexts, code());
}

StrCodeCvtError::StrCodeCvtError(int code, std::uint64_t offset, int line, const char* file)
    : StrErrorBase(code, offset, true, line, file) {}

String StrCodeCvtError::getText() const {
  return withOffset("Code conversion error: ", codeText(kCodeCvtCodeTexts, code()), offset());
}

#if !defined(KORVEX_PAL_WIDE)
StrDecodeError::StrDecodeError(int code, std::uint64_t offset, int line, const char* file)
    : StrErrorBase(code, offset, true, line, file) {}

String StrDecodeError::getText() const {
  return withOffset("Decoding error: ", codeText(kDecodeCodeTexts, code()), offset());
}
#else
// Code and line keep their defaults of 0, so the text is "No error" until setCode is called.
IniFileError::IniFileError(int line, const char* file) : Exception(line, file) {}

IniFileError::IniFileError(std::int32_t code, std::uint64_t lineNumber, int line, const char* file)
    : Exception(line, file), m_code(code), m_lineNumber(lineNumber) {}

String IniFileError::getText() const {
  String text = codeText(kIniCodeTexts, m_code);
  if (m_lineNumber != 0) text += asciiText(" (line " + std::to_string(m_lineNumber) + ")");
  return text;
}
#endif

}  // namespace KORVEX_PAL_NAMESPACE
