// Writing cdb files (always format 2): records go to the file as they are
// added, through a 4096-byte buffer, and only a 16-byte reference per record
// stays in memory until cdb_writer_finish writes the hash tables, the trailer
// and the header. Several records may share a key. A writer must not be used
// by two threads at once.
//
// Calls follow the C runtime's convention: -1 leaves the reason in errno.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cdb/cdb_format.h"

namespace korvex::cdb {

inline constexpr std::size_t kWriteBufferSize = 4096;
// The data section may not grow past this many bytes.
inline constexpr std::uint64_t kDataSizeLimit = (std::uint64_t{1} << 60) - 9;

struct cdb_reference {
  std::uint64_t hash;
  std::uint64_t position;
};


// One table's references in the order added, in blocks that double up to
// a largest size: nothing is copied as a table grows and at most one block
// is held beyond its references, so a small file costs a few bytes per
// table and an index of tens of millions of keys little more than their
// sixteen bytes each (a doubling list would hold up to twice that).
class cdb_reference_list {
 public:
  // Throws std::bad_alloc when a block cannot be had.
  void push_back(const cdb_reference& reference);
  void clear();
  // Blocks in the order filled; block b holds blockFill(b) references.
  std::size_t blockCount() const { return m_blocks.size(); }
  const cdb_reference* block(std::size_t b) const { return m_blocks[b].get(); }
  std::size_t blockFill(std::size_t b) const {
    return b + 1 == m_blocks.size() ? m_lastFill : blockSize(b);
  }

 private:
  static std::size_t blockSize(std::size_t b) { return b < 8 ? std::size_t{16} << b : 4096; }
  std::vector<std::unique_ptr<cdb_reference[]>> m_blocks;
  std::size_t m_lastFill = 0;
};

struct cdb_writer {
  // Leaves the buffer as it is: cdb_writer_start prepares what it uses, and
  // a writer is made for every index built.
  cdb_writer();
  ~cdb_writer();
  cdb_writer(const cdb_writer&) = delete;
  cdb_writer& operator=(const cdb_writer&) = delete;

  int m_fd = -1;
  cdb_widths m_widths{};
  std::uint64_t m_dataPosition = 0;  // where the next byte of the data section goes
  std::uint64_t m_recordCount = 0;
  unsigned char m_buffer[kWriteBufferSize];
  std::size_t m_fill = 0;
  // Each table's references in the order added.
  std::array<cdb_reference_list, kTableCount> m_tables{};
  std::array<std::uint64_t, kTableCount> m_tableCounts{};
};

// Starts a new file on a descriptor opened for reading and writing at offset
// 0, dropping anything the writer held. Returns 0.
int cdb_writer_start(cdb_writer& writer, int fd);

// Appends one record. 0, or -1: ENOMEM when the data section would pass its
// limit or memory runs out, the system's errno when a write fails (the record
// may then be partly written).
int cdb_writer_add(cdb_writer& writer, const void* key, std::uint32_t keyLength, const void* data,
                   std::uint32_t dataLength);

// 1 when a record with the key was already added, 0 when not, -1 on a failed
// read, write or seek, or EPROTO for an inconsistent record. Writes the buffer
// out first, so records still in it are found.
int cdb_writer_has_key(cdb_writer& writer, const void* key, std::uint32_t keyLength);

// Writes the hash tables, the trailer and the header. 0 or -1. The reference
// lists are freed either way; the descriptor stays the caller's.
int cdb_writer_finish(cdb_writer& writer);

// Writes all bytes, in pieces the system accepts, retrying interrupted calls.
int cdb_write_all(int fd, const void* data, std::uint64_t length);

}  // namespace korvex::cdb
