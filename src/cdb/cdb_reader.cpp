/*
 * Opens a cdb file and finds records by key. Opening settles the field widths, the data size and
 * the end of the record area, which the searches use as bounds. A search hashes the key, reads one
 * header entry, walks that table's slots and compares stored keys, leaving the match's position in
 * the reader. All these steps fetch bytes through cdb_reader_view, which serves them from a whole
 * copy, read windows or a mapping. A pointer it returns may become invalid at the next call, so
 * values are decoded before another view is requested.
 */
#include "cdb/cdb_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/descriptor_io.h"
#include "platform/positioned_read.h"

namespace korvex::cdb {
namespace {

// Half the unsigned range, so adding the small alignment lead in cdb_reader_view cannot overflow.
constexpr std::uint64_t kUnlimitedView = static_cast<std::uint64_t>(INT64_MAX);
// Data sections up to this size are read whole at opening instead of mapped.
constexpr std::uint64_t kReadWholeLimit = 256 * 1024;

// Reads the width record from a format-2 trailer when the file has one.
// False only when the file cannot be read.
bool readTrailer(cdb_reader& reader, std::uint64_t fileSize) {
  // At this point the widths are still those of format 1, so a file of at most 2048 + 40 bytes is
  // taken to have no trailer.
  if (fileSize <= reader.m_widths.headerSize + kTrailerSize) return true;
  unsigned char trailer[kTrailerSize];
  if (platform::seekTo(reader.m_fd, fileSize - kTrailerSize) < 0) return false;
  if (!readExactly(reader.m_fd, trailer, kTrailerSize)) return false;
  if (std::memcmp(trailer + kTrailerMarkerOffset, kTrailerMarker, kTrailerMarkerLength) == 0) {
    // The pointers follow the order of the fields in the trailer, whose values replace the format
    // 1 defaults.
    std::uint32_t* fields[] = {&reader.m_widths.position,    &reader.m_widths.count,
                               &reader.m_widths.headerEntry, &reader.m_widths.headerSize,
                               &reader.m_widths.hash,        &reader.m_widths.keyLength,
                               &reader.m_widths.dataLength};
    for (std::size_t i = 0; i < 7; ++i)
      *fields[i] = static_cast<std::uint32_t>(cdb_get_le(trailer + 4 * i, 4));
    // The trailer is not data: a 10000-byte file leaves 9960 bytes that views may reach.
    reader.m_dataSize -= kTrailerSize;
  }
  return platform::seekTo(reader.m_fd, 0) == 0;
}

// Widths from a trailer are data: a zero or oversized width, or a slot that is
// not a hash and a position, would make the tables impossible to walk.
bool widthsUsable(const cdb_widths& w) {
  // Wider fields would not fit the 64-bit values that cdb_get_le builds.
  for (std::uint32_t width : {w.position, w.count, w.hash, w.keyLength, w.dataLength})
    if (width < 1 || width > 8) return false;
  // Header entries and slots share one width, so both sums must agree; in format 2 they are 8 + 4
  // and 4 + 8.
  return w.headerEntry == w.position + w.count && w.headerEntry == w.hash + w.position;
}

// Reads the slot count n and table position p of the key's table.
bool readHeaderEntry(cdb_reader& reader, std::uint32_t hash, std::uint64_t& count,
                     std::uint64_t& position) {
  const cdb_widths& w = reader.m_widths;
  // The low byte of the hash picks one of the 256 tables. Hash 177604 has low byte 196, so its
  // format 2 entry starts at 196 * 12 = 2352.
  const unsigned char* entry =
      cdb_reader_view(reader, w.headerEntry, std::uint64_t{hash & 0xFFu} * w.headerEntry);
  if (!entry) return false;
  position = cdb_get_le(entry, w.position);
  count = cdb_get_le(entry + w.position, w.count);
  return true;
}

// Keeps a failed read apart from a stored zero, which cdb_get_le alone would not, as it returns 0
// for null.
bool readField(cdb_reader& reader, std::uint64_t position, unsigned width, std::uint64_t& value) {
  const unsigned char* bytes = cdb_reader_view(reader, width, position);
  if (!bytes) return false;
  value = cdb_get_le(bytes, width);
  return true;
}

// 1 when the stored key equals the key, 0 when not, -1 when unreadable.
int keyMatches(cdb_reader& reader, std::uint64_t keyStart, const void* key,
               std::uint32_t keyLength) {
  // Returns before asking for a view, which would treat length 0 as one byte and could refuse it
  // at the end of the data.
  if (keyLength == 0) return 1;
  const unsigned char* stored = cdb_reader_view(reader, keyLength, keyStart);
  if (!stored) return -1;
  return std::memcmp(stored, key, keyLength) == 0 ? 1 : 0;
}

int inconsistent() {
  errno = EPROTO;
  return -1;
}

// Data directly follows the key, so a 3-byte key at 3080 puts the data at 3083. Searches call this
// only after their bounds checks.
void setLastMatch(cdb_reader& reader, std::uint64_t keyStart, std::uint32_t keyLength,
                  std::uint64_t dataLength) {
  reader.m_keyPosition = keyStart;
  reader.m_keyLength = keyLength;
  reader.m_dataPosition = keyStart + keyLength;
  reader.m_dataLength = static_cast<std::uint32_t>(dataLength);
}

// Reads the whole data section of a small file into the reader; a failed
// or short read leaves the copy empty, and the file is mapped instead.
void readSmallDataSection(cdb_reader& reader) {
  if (reader.m_dataSize > kReadWholeLimit) return;
  reader.m_bytes.resize(static_cast<std::size_t>(reader.m_dataSize));
  if (platform::readAt(reader.m_fd, reader.m_bytes.data(), reader.m_bytes.size(), 0) !=
      static_cast<std::int64_t>(reader.m_bytes.size()))
    reader.m_bytes.clear();
}

// What a read-through reader reads at once: a lookup's probes of
// neighbouring slots, and records stored side by side, fall in one read.
constexpr std::uint64_t kReadWindow = 16384;

// A use stamp of 0 marks a window as empty and makes it the first to be refilled.
void forgetReadWindows(cdb_reader& reader) {
  for (cdb_reader::ReadWindow& window : reader.m_readWindows) {
    window.bytes.clear();
    window.used = 0;
  }
}

// cdb_reader_view of a reader that reads through its descriptor; the
// range lies inside the data section.
const unsigned char* readThroughWindow(cdb_reader& reader, std::uint64_t length,
                                       std::uint64_t position) {
  for (cdb_reader::ReadWindow& window : reader.m_readWindows) {
    // The comparisons run in this order so that no unsigned subtraction wraps. In a 16384-byte
    // window starting at 16384, position 32000 leaves 768 bytes, so a request for 1000 misses.
    if (window.used != 0 && position >= window.start &&
        position - window.start <= window.bytes.size() &&
        length <= window.bytes.size() - (position - window.start)) {
      window.used = ++reader.m_readClock;
      return window.bytes.data() + (position - window.start);
    }
  }
  if (!reader.m_mappingOpen) return nullptr;
  // Replaces the least recently used window.
  cdb_reader::ReadWindow& window = *std::min_element(
      reader.m_readWindows.begin(), reader.m_readWindows.end(),
      [](const cdb_reader::ReadWindow& a, const cdb_reader::ReadWindow& b) { return a.used < b.used; });
  // Starts on a window boundary but grows for a long request: 1000 bytes at 32000 are read from
  // 16384 with length 15616 + 1000 = 16616.
  const std::uint64_t from = position - position % kReadWindow;
  const std::uint64_t wanted =
      std::min(std::max(position - from + length, kReadWindow), reader.m_dataSize - from);
  window.bytes.resize(static_cast<std::size_t>(wanted));
  window.start = from;
  // The window stays marked empty until the read succeeds, so a failed or short read can never be
  // served later.
  window.used = 0;
  if (platform::readAt(reader.m_fd, window.bytes.data(), window.bytes.size(), from) !=
      static_cast<std::int64_t>(wanted)) {
    errno = EIO;
    return nullptr;
  }
  window.used = ++reader.m_readClock;
  return window.bytes.data() + (position - from);
}

}  // namespace

// Resets the reader and returns 0, or a negative code naming the stage that failed. The
// read-through choice is not reset and carries over from one file to the next.
int cdb_reader_open(cdb_reader& reader, int fd) {
  reader.m_view.unmap();
  forgetReadWindows(reader);
  reader.m_bytes.clear();
  reader.m_fd = fd;
  reader.m_granularity = platform::ReadOnlyView::granularity();
  cdb_widths_for_format(reader.m_widths, 1);
  reader.m_dataSize = 0;
  reader.m_recordAreaEnd = 0;
  reader.m_mappingOpen = false;
  reader.m_maxViewLength = kUnlimitedView;
  setLastMatch(reader, 0, 0, 0);

  std::uint64_t fileSize = 0;
  if (!platform::descriptorSize(fd, fileSize)) return -2;
  if (fileSize < reader.m_widths.headerSize) {
    errno = EPROTO;
    return -3;
  }
  reader.m_dataSize = fileSize;
  if (!readTrailer(reader, fileSize)) return -2;
  if (!widthsUsable(reader.m_widths)) {
    errno = EPROTO;
    return -3;
  }
  // A descriptor always is its own system handle here, so -4 never occurs.
  if (!platform::isOpenForReading(fd)) return -5;
  // Must precede the first view, which refuses to map or read while this is false.
  reader.m_mappingOpen = true;
  readSmallDataSection(reader);

  const unsigned char* first = cdb_reader_view(reader, reader.m_widths.position, 0);
  if (!first) {
    reader.m_mappingOpen = false;
    return -6;
  }
  // The view (the whole file: views are unlimited) stays for the lookups.
  const std::uint64_t end = cdb_get_le(first, reader.m_widths.position);
  // The first header field is the position of table 0, taken as the end of the records. It is
  // clamped between the header size and the data size, so a format 2 field of 0 gives 3072 when
  // the data is at least that long.
  reader.m_recordAreaEnd =
      std::min(std::max(end, std::uint64_t{reader.m_widths.headerSize}), reader.m_dataSize);
  return 0;
}

// Without releaseMapping the next view simply maps again. With it, the data size becomes 0 and
// every later view fails with EPROTO. The descriptor itself is not closed.
void cdb_reader_close(cdb_reader& reader, bool releaseMapping) {
  reader.m_view.unmap();
  if (releaseMapping) {
    reader.m_mappingOpen = false;
    reader.m_dataSize = 0;
    reader.m_bytes = {};
  }
}

const unsigned char* cdb_reader_view(cdb_reader& reader, std::uint64_t length,
                                     std::uint64_t position) {
  // Even an empty range needs one byte behind it, so a position equal to the data size is refused.
  if (length == 0) length = 1;
  // Written without adding position and length, whose sum could wrap.
  if (position > reader.m_dataSize || length > reader.m_dataSize - position) {
    errno = EPROTO;
    return nullptr;
  }
  if (!reader.m_bytes.empty()) return reader.m_bytes.data() + position;
  if (reader.m_readThrough) return readThroughWindow(reader, length, position);
  platform::ReadOnlyView& view = reader.m_view;
  // An existing mapping is reused only if it holds the whole range; otherwise it is dropped and
  // replaced.
  if (view.length() != 0 && position >= view.offset() && length <= view.length() &&
      position - view.offset() <= view.length() - length)
    return view.data() + (position - view.offset());

  view.unmap();
  if (!reader.m_mappingOpen) return nullptr;
  // A mapping has to start at a multiple of the granularity. With 4096, position 10000 gives start
  // 8192 and lead 1808, and the lead is added back to the returned pointer.
  const std::uint64_t lead = position % reader.m_granularity;
  const std::uint64_t start = position - lead;
  const std::uint64_t wanted = lead + std::max(length, reader.m_maxViewLength);
  const std::uint64_t mapped = std::min(wanted, reader.m_dataSize - start);
  const int failure = view.map(reader.m_fd, start, mapped);
  if (failure != 0) {
    errno = failure;
    return nullptr;
  }
  return view.data() + lead;
}

// Invalidates pointers into windows, and on switching on, into the mapping too. A file held as a
// whole copy is still served from that copy.
void cdb_reader_read_through(cdb_reader& reader, bool readThrough) {
  reader.m_readThrough = readThrough;
  forgetReadWindows(reader);
  if (readThrough) reader.m_view.unmap();
}

// A zero length still has to pass the view's range check, but leaves the buffer untouched.
int cdb_reader_copy(cdb_reader& reader, void* buffer, std::uint64_t length,
                    std::uint64_t position) {
  const unsigned char* bytes = cdb_reader_view(reader, length, position);
  if (!bytes) return -1;
  if (length != 0) std::memcpy(buffer, bytes, length);
  return 0;
}

// Returns 1 for the first record with this key, 0 when there is none and -1 when the file is
// unreadable or inconsistent.
int cdb_lookup(cdb_reader& reader, const void* key, std::uint32_t keyLength) {
  const cdb_widths& w = reader.m_widths;
  const std::uint64_t end = reader.m_recordAreaEnd;
  // No record area can hold such a key, and the check keeps end - keyLength below from wrapping.
  if (keyLength >= end) return 0;

  const std::uint32_t hash = cdb_key_hash(key, keyLength);
  std::uint64_t count = 0;
  std::uint64_t table = 0;
  if (!readHeaderEntry(reader, hash, count, table)) return -1;
  if (count == 0) return 0;
  const std::uint64_t slotWidth = w.headerEntry;
  // Dividing the space left by the slot width bounds count without a product that could overflow.
  if (table > reader.m_dataSize || count > (reader.m_dataSize - table) / slotWidth || table < end)
    return inconsistent();

  const std::uint64_t tableEnd = table + count * slotWidth;
  // The low byte already chose the table, so the remaining bits choose the slot. Hash 177604 gives
  // 693, and with 4 slots the search starts at slot 1.
  std::uint64_t slot = table + (hash >> 8) % count * slotWidth;
  std::uint64_t remaining = count * slotWidth;
  for (;;) {
    const unsigned char* bytes = cdb_reader_view(reader, slotWidth, slot);
    if (!bytes) return -1;
    const std::uint64_t record = cdb_get_le(bytes + w.hash, w.position);
    // Position 0 lies in the header and cannot be a record, so it marks an empty slot, which ends
    // the search.
    if (record == 0) return 0;
    if (cdb_get_le(bytes, w.hash) == hash) {
      // The record's two length fields must lie inside the record area. (Its
      // slot width is wider than they are in format 2, so it is not the bound:
      // a short last record would be refused.)
      if (record > end - (w.keyLength + w.dataLength)) return inconsistent();
      std::uint64_t storedLength = 0;
      if (!readField(reader, record, w.keyLength, storedLength)) return -1;
      if (storedLength == keyLength) {
        const std::uint64_t keyStart = record + w.keyLength + w.dataLength;
        // Equal hashes do not prove equal keys, so the stored key is compared, but only once it is
        // known to end inside the record area.
        if (end - keyLength < keyStart) return inconsistent();
        const int same = keyMatches(reader, keyStart, key, keyLength);
        if (same < 0) return -1;
        if (same) {
          std::uint64_t dataLength = 0;
          if (!readField(reader, record + w.keyLength, w.dataLength, dataLength)) return -1;
          if (dataLength > end || end - dataLength < keyStart + keyLength) return inconsistent();
          setLastMatch(reader, keyStart, keyLength, dataLength);
          return 1;
        }
      }
    }
    // Counts the bytes still to probe, so a table without an empty slot ends the loop after one
    // full turn.
    remaining -= slotWidth;
    if (remaining == 0) return 0;
    slot += slotWidth;
    if (slot >= tableEnd) slot = table;
  }
}

// Prepares a walk over all records with one key. The key is copied, but the reader is kept by
// pointer and must outlive the match. A result of 1 means only that the table has slots; after 0
// or -1, cdb_match_next finds nothing left and returns 0.
int cdb_match_begin(cdb_match& match, cdb_reader& reader, const void* key,
                    std::uint32_t keyLength) {
  match.m_reader = &reader;
  match.m_key.assign(static_cast<const char*>(key), keyLength);
  match.m_hash = cdb_key_hash(key, keyLength);
  match.m_remaining = 0;
  std::uint64_t count = 0;
  std::uint64_t table = 0;
  if (!readHeaderEntry(reader, match.m_hash, count, table)) return -1;
  if (count == 0) return 0;
  const std::uint64_t slotWidth = reader.m_widths.headerEntry;
  if (table > reader.m_dataSize || count > (reader.m_dataSize - table) / slotWidth ||
      table < reader.m_recordAreaEnd)
    return inconsistent();
  match.m_remaining = count * slotWidth;
  match.m_tableStart = table;
  match.m_tableEnd = table + count * slotWidth;
  match.m_slot = table + (match.m_hash >> 8) % count * slotWidth;
  return 1;
}

// Returns the next matching record, 0 at the end or -1 on failure. Reaching an empty slot does not
// advance, so further calls return 0 again.
int cdb_match_next(cdb_match& match) {
  cdb_reader& reader = *match.m_reader;
  const cdb_widths& w = reader.m_widths;
  const std::uint64_t slotWidth = w.headerEntry;
  const std::uint64_t size = reader.m_dataSize;
  const auto keyLength = static_cast<std::uint32_t>(match.m_key.size());
  while (match.m_remaining > 0) {
    const unsigned char* bytes = cdb_reader_view(reader, slotWidth, match.m_slot);
    if (!bytes) return -1;
    const std::uint64_t record = cdb_get_le(bytes + w.hash, w.position);
    if (record == 0) return 0;
    const std::uint64_t hash = cdb_get_le(bytes, w.hash);
    // Moves on before the slot is judged, so both a mismatch and the call after a match resume at
    // the following slot.
    match.m_slot += slotWidth;
    if (match.m_slot >= match.m_tableEnd) match.m_slot = match.m_tableStart;
    match.m_remaining -= slotWidth;
    if (hash != match.m_hash) continue;

    if (record > size - 2u * w.keyLength) return inconsistent();
    std::uint64_t storedLength = 0;
    if (!readField(reader, record, w.keyLength, storedLength)) return -1;
    if (storedLength != keyLength) continue;
    const std::uint64_t keyStart = record + w.keyLength + w.dataLength;
    if (keyLength > size || keyStart > size - keyLength) return inconsistent();
    const int same = keyMatches(reader, keyStart, match.m_key.data(), keyLength);
    if (same < 0) return -1;
    if (!same) continue;
    std::uint64_t dataLength = 0;
    if (!readField(reader, record + w.keyLength, w.dataLength, dataLength)) return -1;
    if (dataLength > size || keyStart + keyLength > size - dataLength) return inconsistent();
    // Overwrites the reader's last match, which cdb_lookup also sets, so the caller must use or
    // save it before searching again.
    setLastMatch(reader, keyStart, keyLength, dataLength);
    return 1;
  }
  return 0;
}

}  // namespace korvex::cdb
