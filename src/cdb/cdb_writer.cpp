/*
 * Builds a cdb file in one forward pass: cdb_writer_start reserves room for the header,
 * cdb_writer_add streams records out and notes where each begins, and cdb_writer_finish turns
 * those notes into hash tables, then goes back to fill in the header. The data section passes
 * through cdb_writer_write, which relies on the descriptor's offset being m_dataPosition minus
 * m_fill; code that moves the offset has to restore this before the next write. The trailer and
 * the final header bypass the buffer, so it must be flushed before them.
 */
#include "cdb/cdb_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/descriptor_io.h"

namespace korvex::cdb {

// Blocks hold 16, 32 and so on up to 2048 references, then 4096 each, so the 17th reference opens
// the second block. m_lastFill changes only once the new block is in the list: an allocation that
// throws leaves the list as it was.
void cdb_reference_list::push_back(const cdb_reference& reference) {
  if (m_blocks.empty() || m_lastFill == blockSize(m_blocks.size() - 1)) {
    std::unique_ptr<cdb_reference[]> block(new cdb_reference[blockSize(m_blocks.size())]);
    m_blocks.push_back(std::move(block));
    m_lastFill = 0;
  }
  m_blocks.back()[m_lastFill++] = reference;
}

void cdb_reference_list::clear() {
  std::vector<std::unique_ptr<cdb_reference[]>>().swap(m_blocks);
  m_lastFill = 0;
}

namespace {

// The largest piece handed to one write call.
constexpr std::uint64_t kLargestWrite = 0x7FFFFFFF;
// A table's slot count (twice its records) must fit the 32-bit count field.
constexpr std::uint64_t kMaxRecordsPerTable = 0x7FFFFFFF;

void freeReferences(cdb_writer& writer) {
  for (cdb_reference_list& table : writer.m_tables) table.clear();
  writer.m_tableCounts.fill(0);
}

int flushBuffer(cdb_writer& writer) {
  if (writer.m_fill == 0) return 0;
  if (cdb_write_all(writer.m_fd, writer.m_buffer, writer.m_fill) != 0) return -1;
  writer.m_fill = 0;
  return 0;
}

// m_dataPosition counts buffered bytes too, so it is the file position of the next byte, not what
// has reached the descriptor. With 4000 bytes buffered, a write of 10000 tops up 96, flushes 4096,
// sends 8192 directly and leaves 1712 in the buffer. A write that exactly fills the buffer is not
// flushed until more comes.
int cdb_writer_write(cdb_writer& writer, const void* data, std::uint64_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  writer.m_dataPosition += length;
  if (length <= kWriteBufferSize - writer.m_fill) {
    // memcpy may not be given a null pointer even for zero bytes, so an empty key or value can be
    // passed as null.
    if (length != 0) std::memcpy(writer.m_buffer + writer.m_fill, bytes, length);
    writer.m_fill += length;
    return 0;
  }
  const std::size_t topUp = kWriteBufferSize - writer.m_fill;
  std::memcpy(writer.m_buffer + writer.m_fill, bytes, topUp);
  writer.m_fill = kWriteBufferSize;
  if (flushBuffer(writer) != 0) return -1;
  bytes += topUp;
  length -= topUp;
  const std::uint64_t direct = length - length % kWriteBufferSize;
  if (direct != 0 && cdb_write_all(writer.m_fd, bytes, direct) != 0) return -1;
  bytes += direct;
  length -= direct;
  if (length != 0) std::memcpy(writer.m_buffer, bytes, length);
  writer.m_fill = length;
  return 0;
}

// 1 when the record at position holds the key, 0 when not, -1 on failure.
// Leaves the file position anywhere.
int recordHasKey(cdb_writer& writer, std::uint64_t position, const unsigned char* key,
                 std::uint32_t keyLength) {
  const cdb_widths& w = writer.m_widths;
  unsigned char lengths[16];
  if (platform::seekTo(writer.m_fd, position) < 0) return -1;
  if (!readExactly(writer.m_fd, lengths, w.keyLength + w.dataLength)) return -1;
  // A different length settles the answer before any key byte is read.
  if (cdb_get_le(lengths, w.keyLength) != keyLength) return 0;
  const std::uint64_t dataLength = cdb_get_le(lengths + w.keyLength, w.dataLength);
  const std::uint64_t available = writer.m_dataPosition - position;
  const std::uint64_t head = std::uint64_t{w.keyLength} + w.dataLength + keyLength;
  // The first test keeps available - head from wrapping below zero in the second.
  if (available < head || dataLength > available - head) {
    errno = EPROTO;
    return -1;
  }
  unsigned char stored[kWriteBufferSize];
  // Long keys are compared in pieces, 5000 bytes as 4096 and then 904, stopping at the first piece
  // that differs. An empty key skips the loop and matches on its length alone.
  for (std::uint32_t done = 0; done < keyLength;) {
    const auto piece =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kWriteBufferSize, keyLength - done));
    if (!readExactly(writer.m_fd, stored, piece)) return -1;
    if (std::memcmp(stored, key + done, piece) != 0) return 0;
    done += piece;
  }
  return 1;
}

// Linear probing: the first free slot at or after start, cyclically. Many
// records of one key (a library's entries without accession) share one
// start, and probing slot by slot would cost the square of their number;
// nextFree links each taken slot towards the next one to look at, and the
// links are shortened on every walk, so that a table fills in near-linear
// time with the same slots as probing one by one. A table has more slots
// than records, so a free slot is always found.
std::uint64_t firstFreeSlot(std::uint64_t* nextFree, std::uint64_t start) {
  // A slot linked to itself is free. In a table of 6 with three records starting at slot 5, the
  // first takes 5, the second follows 5 to 0, and the third follows 5, 0, 1; the second loop then
  // points 5 straight at 1.
  std::uint64_t slot = start;
  while (nextFree[slot] != slot) slot = nextFree[slot];
  for (std::uint64_t walk = start; nextFree[walk] != walk;) {
    const std::uint64_t next = nextFree[walk];
    nextFree[walk] = slot;
    walk = next;
  }
  return slot;
}

}  // namespace

// Defaulted here rather than in the class, so that making a writer with ()
// does not first zero all of it.
cdb_writer::cdb_writer() = default;

cdb_writer::~cdb_writer() { freeReferences(*this); }

int cdb_write_all(int fd, const void* data, std::uint64_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const auto piece = static_cast<std::size_t>(std::min(length, kLargestWrite));
    const std::int64_t written = platform::writeSome(fd, bytes, piece);
    if (written < 0) {
      // An interrupted call consumed nothing, so the same piece is tried again.
      if (errno == EINTR) continue;
      return -1;
    }
    // Without this a descriptor that accepts no bytes would keep the loop running forever.
    if (written == 0) {
      errno = EIO;
      return -1;
    }
    bytes += written;
    length -= static_cast<std::uint64_t>(written);
  }
  return 0;
}

int cdb_writer_start(cdb_writer& writer, int fd) {
  freeReferences(writer);
  writer.m_fd = fd;
  cdb_widths_for_format(writer.m_widths, 2);
  writer.m_recordCount = 0;
  // The first header-size bytes of the buffer stand in for the header until
  // cdb_writer_finish knows the tables; the rest is written before it is read.
  std::memset(writer.m_buffer, 0, writer.m_widths.headerSize);
  // Position and fill start equal because the buffer's first byte belongs at file offset 0. Record
  // positions are therefore at least the header size and never 0.
  writer.m_dataPosition = writer.m_widths.headerSize;
  writer.m_fill = writer.m_widths.headerSize;
  return 0;
}

int cdb_writer_add(cdb_writer& writer, const void* key, std::uint32_t keyLength, const void* data,
                   std::uint32_t dataLength) {
  const std::uint32_t hash = cdb_key_hash(key, keyLength);
  const std::uint64_t position = writer.m_dataPosition;
  // Comparing against what is left of the limit avoids a sum that could overflow; the key is
  // tested first because the second subtraction relies on it fitting.
  if (keyLength > kDataSizeLimit - position || dataLength > kDataSizeLimit - position - keyLength) {
    errno = ENOMEM;
    return -1;
  }
  // The low byte picks the table and cdb_writer_finish uses the remaining bits for the slot. Hash
  // 0x1234 goes to table 0x34; with 5 records there, and so 10 slots, its probe starts at 0x12 %
  // 10 = 8.
  const unsigned table = hash & 0xFFu;
  if (writer.m_tableCounts[table] >= kMaxRecordsPerTable) {
    errno = ENOMEM;
    return -1;
  }
  try {
    // The count is raised only after this succeeds, so it stays equal to the number of references,
    // which the table size depends on.
    writer.m_tables[table].push_back({hash, position});
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  ++writer.m_tableCounts[table];
  ++writer.m_recordCount;

  const cdb_widths& w = writer.m_widths;
  unsigned char lengths[16];
  cdb_put_le(keyLength, lengths, w.keyLength);
  cdb_put_le(dataLength, lengths + w.keyLength, w.dataLength);
  if (cdb_writer_write(writer, lengths, w.keyLength + w.dataLength) != 0) return -1;
  if (cdb_writer_write(writer, key, keyLength) != 0) return -1;
  if (cdb_writer_write(writer, data, dataLength) != 0) return -1;
  return 0;
}

int cdb_writer_has_key(cdb_writer& writer, const void* key, std::uint32_t keyLength) {
  const std::uint32_t hash = cdb_key_hash(key, keyLength);
  const auto* keyBytes = static_cast<const unsigned char*>(key);
  bool readAny = false;
  const cdb_reference_list& table = writer.m_tables[hash & 0xFFu];
  // Newest first.
  for (std::size_t b = table.blockCount(); b-- > 0;) {
    const cdb_reference* block = table.block(b);
    for (std::size_t i = table.blockFill(b); i-- > 0;) {
      const cdb_reference& reference = block[i];
      if (reference.hash != hash) continue;
      // References whose full hash differs are ruled out in memory; the buffer is flushed only at
      // the first equal hash, so most absent keys cost no file access.
      if (!readAny) {
        if (flushBuffer(writer) != 0) return -1;
        readAny = true;
      }
      const int found = recordHasKey(writer, reference.position, keyBytes, keyLength);
      if (found < 0) return -1;
      // The flush emptied the buffer, so m_dataPosition is again where the next write belongs, and
      // both answers return with the descriptor there.
      if (found) return platform::seekTo(writer.m_fd, writer.m_dataPosition) < 0 ? -1 : 1;
    }
  }
  if (readAny && platform::seekTo(writer.m_fd, writer.m_dataPosition) < 0) return -1;
  return 0;
}

int cdb_writer_finish(cdb_writer& writer) {
  // Frees the references on every return path, but only after the header below has read the table
  // counts.
  struct Release {
    cdb_writer& writer;
    ~Release() { freeReferences(writer); }
  } release{writer};

  const cdb_widths& w = writer.m_widths;
  if (writer.m_recordCount > ((std::uint64_t{1} << 60) - 1 - writer.m_dataPosition) / 8) {
    errno = ENOMEM;
    return -1;
  }

  // The two work arrays are sized once for the largest table and reused for each.
  std::uint64_t largest = 0;
  for (int t = 0; t < kTableCount; ++t) {
    largest = std::max(largest, 2 * writer.m_tableCounts[t]);
  }
  std::unique_ptr<cdb_reference[]> slots(new (std::nothrow) cdb_reference[largest + 2]);
  std::unique_ptr<std::uint64_t[]> nextFree(new (std::nothrow) std::uint64_t[largest + 2]);
  if (!slots || !nextFree) {
    errno = ENOENT;
    return -1;
  }

  std::uint64_t tablePositions[kTableCount];
  for (int t = 0; t < kTableCount; ++t) {
    // An empty table also gets a position, the one where the next table begins, with a slot count
    // of 0.
    tablePositions[t] = writer.m_dataPosition;
    const std::uint64_t count = 2 * writer.m_tableCounts[t];
    if (count == 0) continue;
    // Position 0 marks an empty slot, which no record can have.
    std::fill_n(slots.get(), count, cdb_reference{0, 0});
    for (std::uint64_t s = 0; s < count; ++s) nextFree[s] = s;
    const cdb_reference_list& table = writer.m_tables[t];
    for (std::size_t b = 0; b < table.blockCount(); ++b) {
      for (std::size_t i = 0; i < table.blockFill(b); ++i) {
        const cdb_reference& reference = table.block(b)[i];
        // References are placed in the order added, so records sharing a key lie in that order
        // along the probe path.
        const std::uint64_t slot = firstFreeSlot(nextFree.get(), (reference.hash >> 8) % count);
        slots[slot] = reference;
        // The link wraps from the last slot to the first. As count is at least 2, a taken slot
        // never links to itself, which would make it look free.
        nextFree[slot] = slot + 1 == count ? 0 : slot + 1;
      }
    }
    unsigned char bytes[16];
    for (std::uint64_t s = 0; s < count; ++s) {
      cdb_put_le(slots[s].hash, bytes, w.hash);
      cdb_put_le(slots[s].position, bytes + w.hash, w.position);
      if (cdb_writer_write(writer, bytes, w.headerEntry) != 0) return -1;
    }
  }
  slots.reset();
  // The trailer is written directly, so slots still in the buffer must go out first or they would
  // land after it.
  if (flushBuffer(writer) != 0) return -1;

  unsigned char trailer[kTrailerSize];
  const std::uint32_t fields[] = {w.position, w.count,     w.headerEntry, w.headerSize,
                                  w.hash,     w.keyLength, w.dataLength};
  for (std::size_t i = 0; i < 7; ++i) cdb_put_le(fields[i], trailer + 4 * i, 4);
  std::memcpy(trailer + kTrailerMarkerOffset, kTrailerMarker, kTrailerMarkerLength);
  std::memcpy(trailer + kTrailerMarkerOffset + kTrailerMarkerLength, kTrailerVersion,
              kTrailerVersionLength);
  if (cdb_write_all(writer.m_fd, trailer, kTrailerSize) != 0) return -1;

  // The flushed buffer is reused to build the real header, which replaces the zeros at the start
  // of the file.
  std::memset(writer.m_buffer, 0, w.headerSize);
  for (int t = 0; t < kTableCount; ++t) {
    unsigned char* entry = writer.m_buffer + std::size_t{w.headerEntry} * t;
    cdb_put_le(tablePositions[t], entry, w.position);
    cdb_put_le(2 * writer.m_tableCounts[t], entry + w.position, w.count);
  }
  if (platform::seekTo(writer.m_fd, 0) < 0) return -1;
  if (cdb_write_all(writer.m_fd, writer.m_buffer, w.headerSize) != 0) return -1;
  return 0;
}

}  // namespace korvex::cdb
