// Packs a block of bytes into a self-describing compressed form, or unpacks
// one, reporting problems on the object's own error list (messages
// 0x1701-0x1707). The form is the uncompressed length as 4 bytes,
// little-endian, followed by a zlib stream at the default level. At most
// 104857600 bytes (100 MiB) are ever unpacked, and that bound is checked
// before anything is allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"

namespace tessolin {

class kx_compressedbuffer : public kx_errs {
 public:
  static constexpr std::uint32_t kMaxUncompressed = 104857600;
  static constexpr std::uint32_t kPrefixSize = 4;

  // Unpacks data (isCompressed) or packs it. Inspect isOk before reading.
  kx_compressedbuffer(bool isCompressed, const std::string& data);

  // The uncompressed bytes (empty when nothing could be unpacked).
  std::string getUncompressed() const;
  // The compressed form, prefix included.
  std::string getCompressed() const;

 private:
  void setData(bool isCompressed, const unsigned char* data, std::uint32_t length);
  void unpack(const unsigned char* data, std::uint32_t length);
  void pack(const unsigned char* data, std::uint32_t length);

  std::uint32_t m_compressedSize = 0;
  std::uint32_t m_uncompressedSize = 0;
  std::vector<unsigned char> m_uncompressed;
  std::vector<unsigned char> m_compressed;
};

}  // namespace tessolin
