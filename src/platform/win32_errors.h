// Windows error codes on Linux. The installer side was written against Win32
// error codes and HRESULTs: its actions compare them, log them in hexadecimal
// and show their texts. This unit holds the codes (their documented values),
// the one rule that turns a Win32 code into an HRESULT, the mapping of errno
// values to Win32 codes, and a text in our own words for each code our
// layers raise. The tables are win32_errors.def and win32_hresults.def.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvex::platform::win32 {

using HRESULT = std::int32_t;

#define KORVEX_WIN32_ERROR(name, value, text) inline constexpr std::uint32_t name = value;
#include "platform/win32_errors.def"
#undef KORVEX_WIN32_ERROR

#define KORVEX_HRESULT(name, value, text) \
  inline constexpr HRESULT name = static_cast<HRESULT>(static_cast<std::uint32_t>(value));
#include "platform/win32_hresults.def"
#undef KORVEX_HRESULT

// Win32-facility HRESULTs the layers name directly.
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// A code of 0 or below (read as signed) unchanged; any other becomes
// 0x80070000 | (code & 0xFFFF).
HRESULT hresultFromWin32(std::uint32_t code);

// The Win32 code for an errno value; ERROR_GEN_FAILURE for values without a
// closer one, ERROR_SUCCESS for 0.
std::uint32_t win32FromErrno(int errnoValue);

// Our text for an HRESULT: the Win32 table's for the Win32 facility
// (0x8007xxxx), the HRESULT table's otherwise; none for codes in neither.
std::optional<std::string> messageText(HRESULT code);

}  // namespace korvex::platform::win32
