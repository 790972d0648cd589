/*
 * Finds out whether a process runs by fetching a performance data block and walking it by byte
 * offsets. IsProcessRunningPerf supplies the registry query, IsProcessRunningInPerfData repeats it
 * with larger buffers until the block fits, and FindProcessInPerfBlock checks the header, finds
 * the process object and goes through its instances. Reads of the block go through PerfBlock,
 * because the offsets come from the data itself.
 */
#include "installer/msi_support/process_perf.h"

#include <vector>

#include "installer/msi_support/msi_error.h"
#include "pal/pal_exception.h"
#include "platform/installer_session/installer_session.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr std::uint32_t kInitialBufferSize = 1048576;
// Doubling from 1 MiB this often reaches 2^40 bytes: a query that still
// wants more is not telling the truth.
constexpr int kMostQueries = 20;
constexpr std::uint32_t kProcessObject = 230;
constexpr std::uint32_t kNoInstances = 0xFFFFFFFFu;  // PERF_NO_INSTANCES

// The line is a fixed number chosen at each call, not __LINE__, so it stays the same when code
// here moves.
[[noreturn]] void Fail(const char16_t* message, int line) {
  throw WIDE_CHAR_PAL::AssertFailure(message, line, "process");
}

// Reads of the block, each checked against the size the query returned.
class PerfBlock {
 public:
  // Keeps only the pointer, so the bytes must outlive the block.
  PerfBlock(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}

  std::uint32_t U32(std::uint64_t offset) const {
    Need(offset, 4);
    const std::uint8_t* at = m_bytes + offset;
    // Built byte by byte, lowest first, so offset needs no alignment. The top byte is widened
    // before its shift because 0x80 << 24 does not fit a signed int.
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
  }
  char16_t Char(std::uint64_t offset) const {
    Need(offset, 2);
    return static_cast<char16_t>(m_bytes[offset] | m_bytes[offset + 1] << 8);
  }
  void Need(std::uint64_t offset, std::uint64_t length) const {
    // Testing offset first keeps the subtraction from wrapping. With a size of 100, offset 98 and
    // length 4 fail, since only 2 bytes are left.
    if (offset > m_size || length > m_size - offset) Fail(u"Perf data block ends inside a field.", 245);
  }

 private:
  const std::uint8_t* m_bytes;
  std::size_t m_size;
};

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The instance's name is the NameLength bytes at NameOffset, whose last
// character is its terminator; one too short to hold a terminator is an
// empty name.
bool NameMatches(const PerfBlock& block, std::uint64_t instance, std::u16string_view name) {
  const std::uint32_t nameOffset = block.U32(instance + 16);
  const std::uint32_t nameLength = block.U32(instance + 20);
  // A NameLength of 10 bytes gives 4 characters, so a 5-character name is refused without reading
  // any.
  const std::uint64_t characters = nameLength >= 2 ? nameLength / 2 - 1 : 0;
  if (characters < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (FoldAscii(block.Char(instance + nameOffset + 2 * i)) != FoldAscii(name[i])) return false;
  return true;
}

std::uint64_t FindProcessObject(const PerfBlock& block) {
  std::uint64_t object = block.U32(24);  // HeaderLength
  const std::uint32_t types = block.U32(28);
  for (std::uint32_t i = 0; i < types; ++i) {
    if (block.U32(object + 12) == kProcessObject) return object;
    // Added up in 64 bits, so a large length leads past the end, where U32 throws, instead of
    // wrapping back into the block.
    object += block.U32(object);  // TotalByteLength
  }
  Fail(u"Unable to locate required object type.", 267);
}

}  // namespace

bool FindProcessInPerfBlock(const std::uint8_t* bytes, std::size_t size, std::u16string_view name) {
  const PerfBlock block(bytes, size);
  if (block.Char(0) != u'P' || block.Char(2) != u'E' || block.Char(4) != u'R' || block.Char(6) != u'F')
    Fail(u"Perf data block signature is not valid.", 250);
  if (block.U32(12) > 1) Fail(u"Perf version field newer than expected.", 253);
  const std::uint64_t object = FindProcessObject(block);
  const std::uint32_t instances = block.U32(object + 40);
  // Without the second test, kNoInstances would be taken as a count of over four billion.
  if (instances == 0 || instances == kNoInstances)
    Fail(u"Expected one or more perf object instances but there aren't any.", 270);
  std::uint64_t instance = object + block.U32(object + 4);  // DefinitionLength
  for (std::uint32_t i = 0; i < instances; ++i) {
    const std::uint32_t length = block.U32(instance);
    // Summed in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
    if (static_cast<std::uint64_t>(block.U32(instance + 16)) + block.U32(instance + 20) > length)
      Fail(u"Name field exceeds length of PID block.", 280);
    block.Need(instance, length);
    if (NameMatches(block, instance, name)) return true;
    // A counter block that starts with its own length follows each instance. An instance at 1000
    // of length 40 with 16 bytes of counters puts the next one at 1056.
    const std::uint64_t counters = instance + length;
    instance = counters + block.U32(counters);
  }
  return false;
}

bool IsProcessRunningInPerfData(std::u16string_view name, const PerfDataQuery& query) {
  std::vector<std::uint8_t> buffer(kInitialBufferSize);
  for (int attempt = 0; attempt < kMostQueries; ++attempt) {
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    const unsigned code = query(buffer.data(), size);
    if (code == win32::ERROR_MORE_DATA) {
      // Twice the size the query left, not twice the old buffer, leaves room for data that grows
      // before the next query.
      buffer.assign(static_cast<std::size_t>(size) * 2, 0);
      continue;
    }
    if (code != win32::ERROR_SUCCESS) ThrowMSIError(HResultFromWin32(code), u"Unable to query perf data");
    // The smaller size counts, so a query that reports more than the buffer holds cannot move the
    // checks past its end.
    return FindProcessInPerfBlock(buffer.data(), std::min<std::size_t>(size, buffer.size()), name);
  }
  ThrowMSIError(HResultFromWin32(win32::ERROR_MORE_DATA), u"Unable to query perf data");
}

bool IsProcessRunningPerf(std::u16string_view name) {
  return IsProcessRunningInPerfData(name, [](std::uint8_t* buffer, std::uint32_t& size) {
    std::uint32_t type = 0;
    return session::regQueryValue(session::HKEY_PERFORMANCE_DATA, u"230", type, buffer, size);
  });
}

}  // namespace msiu
