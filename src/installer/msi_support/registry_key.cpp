/*
 * Opens, reads and closes one registry key through the session, passing its codes back. The reads
 * use the handle that Open stores, so Open must have succeeded first. String data is checked for
 * its terminators before value is set, so a failed read leaves value empty.
 */
#include "installer/msi_support/registry_key.h"

#include "platform/registry_file.h"
#include "platform/win32_errors.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace platform = korvex::platform;
namespace win32 = korvex::platform::win32;

unsigned RegistryKey::Open(std::u16string_view path, unsigned access, const RegistryKey* parent) {
  // Lets one object be reused for several keys. It also zeroes m_key before parent is read, so
  // parent must be a different object.
  Close();
  return session::regOpenKey(parent ? parent->m_key : session::HKEY_LOCAL_MACHINE, path, access,
                             m_key);
}

void RegistryKey::Close() {
  if (m_key != 0) session::regCloseKey(m_key);
  // Zero marks "no open key", which makes a second Close, or the destructor after one, do nothing.
  m_key = 0;
}

unsigned RegistryKey::GetString(std::u16string_view name, std::size_t maxChars,
                                std::u16string& value) const {
  value.clear();
  std::u16string buffer(maxChars, u'\0');
  auto size = static_cast<std::uint32_t>(maxChars * sizeof(char16_t));
  std::uint32_t type = 0;
  const unsigned code =
      session::regGetValue(m_key, name, platform::RRF_RT_REG_SZ | platform::RRF_RT_REG_EXPAND_SZ,
                           type, reinterpret_cast<std::uint8_t*>(buffer.data()), size);
  if (code != win32::ERROR_SUCCESS) return code;
  // The size is now the bytes read: "abc" gives 8, so 4 characters, and 3 once the terminator is
  // dropped.
  buffer.resize(size / sizeof(char16_t));
  if (buffer.empty() || buffer.back() != u'\0') return win32::ERROR_INVALID_DATA;
  buffer.pop_back();
  value = std::move(buffer);
  return win32::ERROR_SUCCESS;
}

unsigned RegistryKey::GetMultiString(std::u16string_view name, std::u16string& value) const {
  value.clear();
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  unsigned code =
      session::regGetValue(m_key, name, platform::RRF_RT_REG_MULTI_SZ, type, nullptr, size);
  if (code != win32::ERROR_SUCCESS && code != win32::ERROR_MORE_DATA) return code;
  // Rounds an odd size up, so 7 bytes get 4 characters and the second read has room for them all.
  std::u16string buffer((size + 1) / sizeof(char16_t), u'\0');
  code = session::regGetValue(m_key, name, platform::RRF_RT_REG_MULTI_SZ, type,
                              reinterpret_cast<std::uint8_t*>(buffer.data()), size);
  if (code != win32::ERROR_SUCCESS) return code;
  // Must come before the check of the last two characters, which would index before the start of a
  // shorter buffer.
  if (size < 2 * sizeof(char16_t)) return win32::ERROR_INSUFFICIENT_BUFFER;
  if (size % sizeof(char16_t) != 0) return win32::ERROR_INVALID_DATA;
  buffer.resize(size / sizeof(char16_t));
  if (buffer[buffer.size() - 1] != u'\0' || buffer[buffer.size() - 2] != u'\0')
    return win32::ERROR_INVALID_DATA;
  value = std::move(buffer);
  return win32::ERROR_SUCCESS;
}

unsigned RegistryKey::EnumKey(std::uint32_t index, std::u16string& name) const {
  return session::regEnumKey(m_key, index, name);
}

}  // namespace msiu
