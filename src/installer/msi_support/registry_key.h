// An open key of the registry the installer reads (HKEY_LOCAL_MACHINE of the
// session's registry file), closed by its holder, with the typed reads the
// actions make of other products' settings. Every call answers a Win32 code
// (0 on success) and never throws: callers decide which failures only skip
// an entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer_session/installer_session.h"

namespace msiu {

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Below HKEY_LOCAL_MACHINE, or below parent when given; access may hold
  // KEY_WOW64_32KEY or KEY_WOW64_64KEY.
  unsigned Open(std::u16string_view path, unsigned access = 0, const RegistryKey* parent = nullptr);
  void Close();

  // A REG_SZ or REG_EXPAND_SZ value (not expanded) of at most maxChars
  // characters with its terminator, which it must end with.
  unsigned GetString(std::u16string_view name, std::size_t maxChars, std::u16string& value) const;
  // A REG_MULTI_SZ value of at least two characters (else
  // ERROR_INSUFFICIENT_BUFFER) ending with two null characters (else
  // ERROR_INVALID_DATA), as its text with the nulls.
  unsigned GetMultiString(std::u16string_view name, std::u16string& value) const;
  // The subkey's name at index; ERROR_NO_MORE_ITEMS past the last.
  unsigned EnumKey(std::uint32_t index, std::u16string& name) const;

 private:
  korvex::installer_session::HKEY m_key = 0;
};

}  // namespace msiu
