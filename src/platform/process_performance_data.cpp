/*
 * Serializes a process list into one flat byte buffer, filled front to back through a small writer
 * that owns the bytes. The data block header comes first, then the object header with its counter
 * definition, then an instance and a counter block per process. Positions are kept as offsets, not
 * pointers, because growing the buffer may move it. Both total lengths depend on the names, so
 * they are written last.
 */
#include "platform/process_performance_data.h"

#include "platform/utf16_text.h"

namespace korvex::platform {
namespace {

constexpr std::uint32_t kDataBlockHeader = 88;
constexpr std::uint32_t kObjectHeader = 64;
constexpr std::uint32_t kCounterDefinition = 40;
constexpr std::uint32_t kInstanceHeader = 24;
constexpr std::uint32_t kCounterBlock = 16;
constexpr std::uint32_t kIdProcessTitleIndex = 784;
constexpr std::uint32_t kCounterTypeRawDecimal = 0x10000;  // PERF_COUNTER_RAWCOUNT

// Rounds up to a multiple of 8: 34 gives 41 & ~7 = 40, and 40 stays 40.
std::size_t paddedTo8(std::size_t size) { return (size + 7) & ~std::size_t{7}; }

class BlockWriter {
 public:
  std::size_t grow(std::size_t bytes) {
    const std::size_t at = m_bytes.size();
    // New bytes are zero, so header fields not written later and the padding after a name read as
    // 0.
    m_bytes.resize(at + bytes, 0);
    return at;
  }
  void put32(std::size_t at, std::uint32_t value) {
    // Taking the low byte first gives little-endian order on any host: 784 (0x310) is stored as 10
    // 03 00 00.
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void putUtf16(std::size_t at, const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      m_bytes[at + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
      m_bytes[at + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
  }
  std::size_t size() const { return m_bytes.size(); }
  std::vector<std::uint8_t> take() { return std::move(m_bytes); }

 private:
  std::vector<std::uint8_t> m_bytes;
};

}  // namespace

std::vector<std::uint8_t> processPerformanceBlock(const std::vector<ProcessEntry>& processes) {
  BlockWriter block;
  block.grow(kDataBlockHeader);
  block.putUtf16(0, u"PERF");
  block.put32(8, 1);   // little-endian
  block.put32(12, 1);  // version
  block.put32(24, kDataBlockHeader);
  block.put32(28, 1);  // one object type

  const std::size_t object = block.grow(kObjectHeader + kCounterDefinition);
  block.put32(object + 4, kObjectHeader + kCounterDefinition);
  block.put32(object + 8, kObjectHeader);
  block.put32(object + 12, kProcessObjectTitleIndex);
  block.put32(object + 32, 1);  // one counter
  block.put32(object + 40, static_cast<std::uint32_t>(processes.size()));
  const std::size_t counter = object + kObjectHeader;
  block.put32(counter, kCounterDefinition);
  block.put32(counter + 4, kIdProcessTitleIndex);
  block.put32(counter + 28, kCounterTypeRawDecimal);
  block.put32(counter + 32, 4);  // size
  block.put32(counter + 36, 8);  // offset in the counter block

  for (const ProcessEntry& process : processes) {
    // The NUL is appended to the string so that nameBytes counts it: "sh" has 3 units, 6 bytes,
    // and its instance takes 24 + 6 = 30, padded to 32.
    const std::u16string name = utf16FromUtf8(process.name) + u'\0';
    const std::uint32_t nameBytes = static_cast<std::uint32_t>(name.size() * 2);
    const auto length = static_cast<std::uint32_t>(paddedTo8(kInstanceHeader + nameBytes));
    const std::size_t instance = block.grow(length);
    block.put32(instance, length);
    block.put32(instance + 16, kInstanceHeader);
    block.put32(instance + 20, nameBytes);
    block.putUtf16(instance + kInstanceHeader, name);
    const std::size_t counters = block.grow(kCounterBlock);
    block.put32(counters, kCounterBlock);
    block.put32(counters + 8, static_cast<std::uint32_t>(process.pid));
  }
  // Covers the object header up to the end, without the data block header: with no processes 64 +
  // 40 = 104, and 192 for the whole block.
  block.put32(object, static_cast<std::uint32_t>(block.size() - object));
  block.put32(20, static_cast<std::uint32_t>(block.size()));
  return block.take();
}

}  // namespace korvex::platform
