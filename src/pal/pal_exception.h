// The portability layer's exceptions. Every failure inside the layer is thrown
// as one of these, by value, and caught by reference; a copy keeps every field.
// Each records the source line and file of its throw site (for debugging only:
// no text shows them) and builds its message text afresh on each getText call.
// The family has no base outside itself, so catch (std::exception&) does not
// see it.
//
// WindowsError keeps its historical name for the code that catches it. In the
// narrow build it carries an errno value and its text is the C library's text
// for it; in the wide build (the installer side, which compares and logs Win32
// codes) it carries the Win32 code of the failure and shows the platform
// layer's text for that code.
#pragma once

#include <cstdint>
#include <string>

#include "pal/pal_config.h"

namespace KORVEX_PAL_NAMESPACE {

class Exception {
 public:
  virtual ~Exception() = default;
  virtual String getText() const = 0;

  std::int32_t sourceLine() const { return m_sourceLine; }
  const std::string& sourceFile() const { return m_sourceFile; }

 protected:
  // A null file gives an empty sourceFile.
  Exception(int line, const char* file);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

 private:
  std::int32_t m_sourceLine;
  std::string m_sourceFile;
};

// A failed internal check; the text is "Assert Failure: " and the message.
class AssertFailure : public Exception {
 public:
  AssertFailure(const Char* message, int line, const char* file);
  String getText() const override;
  const String& message() const { return m_message; }

 private:
  String m_message;
};

// A failed operating-system call, with its errno value (narrow build) or
// Win32 code (wide build).
class WindowsError : public Exception {
 public:
  WindowsError(std::uint32_t error, int line, const char* file);
  String getText() const override;
  std::uint32_t error() const { return m_error; }

 private:
  std::uint32_t m_error;
};

// The code a WindowsError carries for an errno value: the value itself in the
// narrow build, its Win32 code in the wide build.
std::uint32_t windowsErrorCode(int errnoValue);

// Base of the string-conversion failures: a code from the class's own table
// and, for the code and decoding errors, the input position of the failure.
class StrErrorBase : public Exception {
 public:
  String getText() const override = 0;
  std::int32_t code() const { return m_code; }
  std::uint64_t offset() const { return m_offset; }
  bool hasOffset() const { return m_hasOffset; }

 protected:
  StrErrorBase(std::int32_t code, std::uint64_t offset, bool hasOffset, int line, const char* file);

 private:
  std::uint64_t m_offset;
  bool m_hasOffset;
  std::int32_t m_code;
};

// Codes: 1 invalid input (no number, or out of range), 2 unused trailing input.
class StrCvtError : public StrErrorBase {
 public:
  StrCvtError(int code, int line, const char* file);
  String getText() const override;
};

// Codes: the character-conversion facet results, 1 input ends inside a
// character, 2 invalid sequence or no mapping. The offset counts input units.
class StrCodeCvtError : public StrErrorBase {
 public:
  StrCodeCvtError(int code, std::uint64_t offset, int line, const char* file);
  String getText() const override;
};

#if !defined(KORVEX_PAL_WIDE)
// Codes: 1 input exhausted, 2 output exhausted, 3 illegal character,
// 4 excessive padding, 5 invalid escape sequence, 6 unescaped special
// character. The wide build has no decoders and so no such error.
class StrDecodeError : public StrErrorBase {
 public:
  StrDecodeError(int code, std::uint64_t offset, int line, const char* file);
  String getText() const override;
};
#else
// A failure reading or writing an INI file. Codes: 1 read failed, 2 write
// failed, 3 not INI format, 4 bad section name, 5 bad parameter name, 6 bad
// parameter value. lineNumber counts from 1; 0 means no line applies.
class IniFileError : public Exception {
 public:
  IniFileError(int line, const char* file);
  IniFileError(std::int32_t code, std::uint64_t lineNumber, int line, const char* file);
  String getText() const override;

  std::int32_t code() const { return m_code; }
  std::uint64_t lineNumber() const { return m_lineNumber; }
  void setCode(std::int32_t code) { m_code = code; }
  void setLineNumber(std::uint64_t lineNumber) { m_lineNumber = lineNumber; }

 private:
  std::int32_t m_code = 0;
  std::uint64_t m_lineNumber = 0;
};
#endif

}  // namespace KORVEX_PAL_NAMESPACE
