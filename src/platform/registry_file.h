// The registry as the installer side reads it, from a read-only file of our
// own (docs/formats/registry-file.md) in place of the Windows registry:
// HKEY_LOCAL_MACHINE with its 64- and 32-bit views (the 32-bit view of
// SOFTWARE\X is SOFTWARE\WOW6432Node\X, as Windows keeps it), string,
// expandable string, number and string-list values, enumeration by index,
// and the size rules callers of the Windows calls depend on. Performance
// data (HKEY_PERFORMANCE_DATA) is served beside it from the running
// processes.
//
// Lookups answer Win32 codes: 0, ERROR_FILE_NOT_FOUND (2) for a missing key
// or value, ERROR_MORE_DATA (234) with the needed size for a short buffer,
// ERROR_INVALID_DATA (13) for a value of a type not asked for or a string
// whose data is no whole UTF-16 text ending in NUL, ERROR_NO_MORE_ITEMS
// (259) past the last item.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::platform {

inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

// Types a value read may have: bit (1 << type) each, as RegGetValue's
// RRF_RT_ flags.
inline constexpr std::uint32_t RRF_RT_REG_SZ = 1u << REG_SZ;
inline constexpr std::uint32_t RRF_RT_REG_EXPAND_SZ = 1u << REG_EXPAND_SZ;
inline constexpr std::uint32_t RRF_RT_REG_DWORD = 1u << REG_DWORD;
inline constexpr std::uint32_t RRF_RT_REG_MULTI_SZ = 1u << REG_MULTI_SZ;
inline constexpr std::uint32_t RRF_RT_ANY = 0xFFFF;

enum class RegistryView { k64, k32 };

struct RegistryValue {
  std::u16string name;  // "" for the key's default value
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;  // as Windows stores it: UTF-16LE, numbers little-endian
};

class RegistryFile {
 public:
  // Throws std::runtime_error "SOURCE:LINE: what is wrong".
  static RegistryFile parse(std::string_view text, const std::string& source);
  static RegistryFile load(const std::filesystem::path& path);

  // A key below HKEY_LOCAL_MACHINE ("SOFTWARE\\Apache Software Foundation"),
  // names compared ignoring ASCII case; a key named in the file makes its
  // parents exist too. None when missing.
  std::optional<std::size_t> openKey(std::u16string_view path, RegistryView view) const;

  // The key's path as the file names it ("" for HKEY_LOCAL_MACHINE).
  const std::u16string& keyPath(std::size_t key) const { return m_keys.at(key).path; }

  // RegGetValue's rules over the value of an open key.
  unsigned getValue(std::size_t key, std::u16string_view name, std::uint32_t allowedTypes,
                    std::uint32_t& type, std::uint8_t* buffer, std::uint32_t& size) const;
  // Subkeys and values by index, in the file's order.
  unsigned enumKey(std::size_t key, std::uint32_t index, std::u16string& name) const;
  unsigned enumValue(std::size_t key, std::uint32_t index, std::u16string& name) const;

 private:
  struct Key {
    std::u16string path;  // full, as the file spells it
    std::vector<std::size_t> children;
    std::vector<RegistryValue> values;
  };
  std::optional<std::size_t> child(std::size_t key, std::u16string_view name) const;
  // The key of the path, made with its parents when missing.
  std::size_t keyFor(std::u16string_view path);

  std::vector<Key> m_keys = {Key{}};  // [0] is HKEY_LOCAL_MACHINE itself
};

// The value "230" of HKEY_PERFORMANCE_DATA: the Process object of the
// running processes (process_performance_data.h). Copies it into the buffer
// when size allows, else ERROR_MORE_DATA; size becomes the block's size.
// Other values: ERROR_FILE_NOT_FOUND.
unsigned queryPerformanceData(std::u16string_view valueName, std::uint8_t* buffer,
                              std::uint32_t& size);

}  // namespace korvex::platform
