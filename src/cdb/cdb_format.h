// The constant-database (cdb) file format shared by the reader and the writer:
// the field widths of the two layouts, the key hash and little-endian
// integers of any width. A cdb file is written once and then only read; its
// records are found by key through 256 hash tables stored after them. Format 1
// is the classic layout with 32-bit positions; format 2, the one written, has
// 64-bit positions and a 40-byte trailer. docs/formats/cdb.md describes the
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::cdb {

// Byte widths of the fields of one layout.
struct cdb_widths {
  std::uint32_t position;     // a file position
  std::uint32_t count;        // a table's slot count in the header
  std::uint32_t headerEntry;  // one header entry, and one slot (hash + position)
  std::uint32_t headerSize;   // the whole header
  std::uint32_t hash;         // a hash value in a slot
  std::uint32_t keyLength;    // a record's key length
  std::uint32_t dataLength;   // a record's data length
};

inline constexpr int kTableCount = 256;
inline constexpr std::uint32_t kHashStart = 5381;
inline constexpr std::uint64_t kFormat1HeaderSize = 2048;
inline constexpr std::uint64_t kFormat2HeaderSize = 3072;

// The format-2 trailer: the width record as seven 32-bit fields, the marker
// and the version text, with no terminating NUL.
inline constexpr std::size_t kTrailerSize = 40;
inline constexpr std::size_t kTrailerMarkerOffset = 28;
inline constexpr char kTrailerMarker[] = "\nCDBFILE";
inline constexpr std::size_t kTrailerMarkerLength = 8;
inline constexpr char kTrailerVersion[] = "2.00";
inline constexpr std::size_t kTrailerVersionLength = 4;

// Format 1 gives the classic widths; every other value gives format 2.
void cdb_widths_for_format(cdb_widths& widths, int format);

// h = 5381; for every byte c: h = (h * 33) ^ c, modulo 2^32.
std::uint32_t cdb_key_hash(const void* key, std::size_t length);

// The unsigned value of width (at most 8) little-endian bytes; 0 for null.
std::uint64_t cdb_get_le(const unsigned char* bytes, unsigned width);

// Stores the low width bytes of value little-endian.
void cdb_put_le(std::uint64_t value, unsigned char* bytes, unsigned width);

// Reads exactly size bytes from the descriptor's current position, retrying
// interrupted reads. A file that ends first is damaged: errno becomes EPROTO.
bool readExactly(int fd, unsigned char* buffer, std::size_t size);

}  // namespace korvex::cdb
