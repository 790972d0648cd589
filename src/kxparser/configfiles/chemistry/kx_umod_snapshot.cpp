#include "kxparser/configfiles/chemistry/kx_umod_snapshot.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <utility>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"
#include "platform/descriptor_io.h"
#include "platform/file_replacement.h"
#include "platform/read_only_view.h"

namespace tessolin::umod_snapshot {

namespace {

constexpr std::string_view kMagic = "KXUMODSN";
// Raise whenever the fields of a Unimod class or this layout change.
constexpr std::uint32_t kFormat = 1;

template <typename Archive, typename InputType>
void inputFields(Archive& archive, InputType& input) {
  archive(input.path, input.identity.exists, input.identity.device, input.identity.inode,
          input.identity.size, input.identity.modifiedNanoseconds,
          input.identity.changedNanoseconds, input.contentsCrc);
}

std::uint32_t checksum(std::string_view bytes, std::uint32_t crc = 0) {
  uLong sum = crc;
  // zlib takes at most a uInt at a time.
  constexpr std::size_t kBlock = 1u << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t length = std::min(kBlock, bytes.size() - at);
    sum = crc32(sum, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(length));
  }
  return static_cast<std::uint32_t>(sum);
}

// The checksum of a file's contents, read in small blocks: a whole copy of
// the document would cost more in fresh pages than the checksum itself.
std::uint32_t fileChecksum(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::array<char, 1 << 16> block;
  std::uint32_t crc = 0;
  while (file) {
    file.read(block.data(), block.size());
    crc = checksum(std::string_view(block.data(), static_cast<std::size_t>(file.gcount())), crc);
  }
  return crc;
}

// The snapshot file mapped, not copied: its pages come from the page cache,
// where a copy would cost as many fresh zero-filled pages again (about a
// fifth of a one-spectrum search's Unimod time). A snapshot is only ever
// replaced by a rename, never rewritten in place, so the mapped file keeps
// its bytes while the snapshot is read. Empty when it can't be mapped.
class MappedSnapshot {
 public:
  explicit MappedSnapshot(const std::string& path) {
    const int fd = korvex::platform::openRegularFileForReading(path.c_str());
    if (fd < 0) return;
    std::uint64_t size = 0;
    if (korvex::platform::descriptorSize(fd, size) && size > 0) m_view.map(fd, 0, size);
    korvex::platform::closeDescriptor(fd);
  }

  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(m_view.data()), static_cast<std::size_t>(m_view.length())};
  }

 private:
  korvex::platform::ReadOnlyView m_view;
};

bool sameInputs(Reader& header, const Inputs& inputs) {
  std::uint32_t count = 0;
  header(count);
  if (!header.ok() || count != inputs.size()) return false;
  for (const Input& input : inputs) {
    Input recorded;
    inputFields(header, recorded);
    if (!header.ok() || recorded != input) return false;
  }
  return true;
}

}  // namespace

Inputs identify(const std::vector<std::string>& paths) {
  Inputs inputs;
  for (const std::string& path : paths) {
    Input input{path, korvex::platform::fileIdentity(path.c_str())};
    if (input.identity.exists) input.contentsCrc = fileChecksum(path);
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::string make(const kx_umod_configfile& unimod, const Inputs& inputs) {
  Writer payload;
  unimod.saveSnapshot(payload);
  Writer header;
  header(kFormat, static_cast<std::uint32_t>(inputs.size()));
  for (const Input& input : inputs) inputFields(header, input);
  header(static_cast<std::uint64_t>(payload.bytes().size()), checksum(payload.bytes()));
  return std::string(kMagic) + header.bytes() + payload.bytes();
}

bool load(std::string_view bytes, const Inputs& inputs, kx_umod_configfile& unimod) {
  Reader header(bytes);
  std::uint32_t format = 0;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  const bool headerOk = header.take(kMagic.size()) == kMagic && (header(format), format == kFormat) &&
                        sameInputs(header, inputs) && (header(length, crc), header.ok());
  const std::string_view body = headerOk ? header.take(length) : std::string_view();
  if (!headerOk || !header.ok() || !header.atEnd() || checksum(body) != crc) return false;
  Reader payload(body);
  return unimod.loadSnapshot(payload);
}

bool loadFile(const std::string& path, const Inputs& inputs, kx_umod_configfile& unimod) {
  const MappedSnapshot snapshot(path);
  return load(snapshot.bytes(), inputs, unimod);
}

bool storeFile(const std::string& path, const kx_umod_configfile& unimod, const Inputs& inputs) {
  return korvex::platform::replaceFileWith(path, make(unimod, inputs));
}

}  // namespace tessolin::umod_snapshot
