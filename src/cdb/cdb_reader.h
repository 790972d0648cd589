// Reading cdb files: a reader over a descriptor that the caller opened
// read-only, looking records up by key (the first record of the key) or
// iterating all records of a key in the order they were added. Values are
// read through a memory view of the file, or, for a small file, from a copy
// read at opening (a view costs more to make and drop than such a file to
// read); every range is checked against the data section first, so a
// damaged file gives EPROTO, never a read outside it. A reader and its
// matches must not be used by two threads at once.
//
// Calls follow the C runtime's convention: a negative result leaves the
// reason in errno.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cdb/cdb_format.h"
#include "platform/read_only_view.h"

namespace korvex::cdb {

struct cdb_reader {
  int m_fd = -1;
  cdb_widths m_widths{};
  std::uint64_t m_dataSize = 0;  // the file without its trailer
  std::uint64_t m_recordAreaEnd = 0;
  platform::ReadOnlyView m_view;
  // The data section of a small file, read at opening; empty otherwise.
  std::vector<unsigned char> m_bytes;
  std::uint64_t m_granularity = 0;
  std::uint64_t m_maxViewLength = 0;
  bool m_mappingOpen = false;
  // Read through the descriptor instead of a view (see
  // cdb_reader_read_through). Each window holds bytes of the file from its
  // start: a lookup goes back and forth between its slot table and the
  // records its slots name, so it keeps a few, the least recently used
  // giving way.
  struct ReadWindow {
    std::vector<unsigned char> bytes;
    std::uint64_t start = 0;
    std::uint64_t used = 0;  // when last used; 0: holds nothing
  };
  bool m_readThrough = false;
  std::array<ReadWindow, 4> m_readWindows;
  std::uint64_t m_readClock = 0;
  // The record found by the last successful lookup or match step.
  std::uint64_t m_dataPosition = 0;
  std::uint32_t m_dataLength = 0;
  std::uint64_t m_keyPosition = 0;
  std::uint32_t m_keyLength = 0;

  std::uint64_t dataPosition() const { return m_dataPosition; }
  std::uint32_t dataLength() const { return m_dataLength; }
};

// Iteration over the records of one key.
struct cdb_match {
  cdb_reader* m_reader = nullptr;
  std::string m_key;
  std::uint32_t m_hash = 0;
  std::uint64_t m_slot = 0;
  std::uint64_t m_tableStart = 0;
  std::uint64_t m_tableEnd = 0;
  std::uint64_t m_remaining = 0;  // slot bytes still to visit
};

// 0 on success; -2 the file's status cannot be read; -3 the file is shorter
// than a format-1 header (EPROTO); -4 no descriptor; -5 the descriptor cannot
// be mapped for reading; -6 the first bytes cannot be mapped.
int cdb_reader_open(cdb_reader& reader, int fd);

// Releases the current view; with releaseMapping also forgets the file (the
// data size becomes 0), so that nothing more can be read. The descriptor
// stays the caller's.
void cdb_reader_close(cdb_reader& reader, bool releaseMapping);

// 1: a record with the key exists and the reader holds the first one's data
// position and length; 0: none; -1: the file is inconsistent (EPROTO).
int cdb_lookup(cdb_reader& reader, const void* key, std::uint32_t keyLength);

// Copies length bytes of the data section at position. 0, or -1 (EPROTO)
// when the range is not inside the data section.
int cdb_reader_copy(cdb_reader& reader, void* buffer, std::uint64_t length, std::uint64_t position);

// Chooses reading through the descriptor, a read per access, in place of a
// view of the file: for a large file looked up at scattered places a few
// thousand times, whose view would keep every page it touched resident in
// the process. Small files read whole at opening stay so.
void cdb_reader_read_through(cdb_reader& reader, bool readThrough);

// Read access to length bytes (0 counts as 1) at position, valid until the
// next call on the reader. Null with EPROTO when the range is not inside the
// data section, null with the system's errno when it cannot be mapped.
const unsigned char* cdb_reader_view(cdb_reader& reader, std::uint64_t length,
                                     std::uint64_t position);

// 1 when the key's table has slots, 0 when it has none, -1 (EPROTO) when its
// header entry is inconsistent.
int cdb_match_begin(cdb_match& match, cdb_reader& reader, const void* key, std::uint32_t keyLength);

// 1 with the reader's last-match fields set to the next record of the key, in
// the order the records were added; 0 when there are no more; -1 (EPROTO).
int cdb_match_next(cdb_match& match);

}  // namespace korvex::cdb
