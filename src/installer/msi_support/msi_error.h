// The installer library's exception: an HRESULT and a UTF-16 text. Every
// wrapper of the library reports failure by throwing it (by value; catch by
// reference); the custom-action frame logs it and fails the action.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "installer/msi_support/wide_format.h"
#include "platform/win32_errors.h"

namespace msiu {

using HRESULT = korvex::platform::win32::HRESULT;

class MSIError {
 public:
  MSIError(HRESULT code, std::u16string text) : m_code(code), m_text(std::move(text)) {}
  virtual ~MSIError() = default;

  HRESULT GetHResult() const { return m_code; }
  const std::u16string& GetText() const { return m_text; }

 private:
  HRESULT m_code;
  std::u16string m_text;
};

template <typename... Args>
[[noreturn]] void ThrowMSIError(HRESULT code, std::u16string_view format, const Args&... args) {
  throw MSIError(code, FormatText(format, args...));
}

// 0 and below unchanged, else 0x80070000 | (code & 0xFFFF).
inline HRESULT HResultFromWin32(std::uint32_t code) {
  return korvex::platform::win32::hresultFromWin32(code);
}

}  // namespace msiu
