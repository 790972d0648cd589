#include "kxparser/configfiles/chemistry/kx_umod_snapshot.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"
#include "platform/descriptor_io.h"
#include "platform/file_replacement.h"
#include "platform/regular_file.h"

namespace tessolin::umod_snapshot {

namespace {

constexpr std::string_view kMagic = "KXUMODSN";
// Raise whenever the fields of a Unimod class, what they hold, or this
// layout change.
constexpr std::uint32_t kFormat = 3;
// Where the time the inputs were identified sits: after the magic and format.
constexpr std::size_t kIdentifiedAt = kMagic.size() + sizeof(std::uint32_t);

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
// the document would cost more in fresh pages than the checksum itself. A
// path that is no regular file (a FIFO, a device) is not read: it sums as
// empty, and the document's own reading refuses it with the reason.
std::uint32_t fileChecksum(const std::string& path) {
  korvex::platform::RegularFileInput file(path);
  std::array<char, 1 << 16> block;
  std::uint32_t crc = 0;
  while (file) {
    file.read(block.data(), block.size());
    crc = checksum(std::string_view(block.data(), static_cast<std::size_t>(file.gcount())), crc);
  }
  return crc;
}

// The snapshot file's bytes, copied once from the file. A mapping would
// spare the copy's fresh pages (about a fifth of a one-spectrum search's
// Unimod time), but the configuration builds its modifications from these
// bytes for the whole search, and a snapshot rewritten in place meanwhile (a
// copy of a backup, an editor, rsync --inplace) would then feed it bytes
// nobody checked, or end the search with SIGBUS when truncated. The copy is
// what the checksum proves, whatever happens to the file later. Empty when
// the file can't be read; a read cut short fails the checksum.
class SnapshotBytes {
 public:
  explicit SnapshotBytes(const std::string& path) {
    const int fd = korvex::platform::openRegularFileForReading(path.c_str());
    if (fd < 0) return;
    std::uint64_t size = 0;
    if (korvex::platform::descriptorSize(fd, size) && size > 0) readUpTo(fd, size);
    korvex::platform::closeDescriptor(fd);
  }

  std::string_view bytes() const { return m_bytes; }

 private:
  void readUpTo(int fd, std::uint64_t size) {
    m_bytes.resize(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    while (filled < m_bytes.size()) {
      const std::int64_t got =
          korvex::platform::readSome(fd, m_bytes.data() + filled, m_bytes.size() - filled);
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    m_bytes.resize(filled);
  }

  std::string m_bytes;
};

// The last change of a file, its write or its status.
std::int64_t lastChange(const korvex::platform::FileIdentity& identity) {
  return std::max(identity.modifiedNanoseconds, identity.changedNanoseconds);
}

// What the proof that a snapshot's inputs are the files now took.
struct Proof {
  bool contentsCompared = false;
  std::int64_t lastChange = 0;  // of any input
};

// Whether the inputs recorded in header, identified at identifiedAt, are
// the files at paths now.
bool sameInputs(Reader& header, const std::vector<std::string>& paths, std::int64_t identifiedAt,
                Proof& proof) {
  std::uint32_t count = 0;
  header(count);
  if (!header.ok() || count != paths.size()) return false;
  for (const std::string& path : paths) {
    Input recorded;
    inputFields(header, recorded);
    if (!header.ok() || recorded.path != path ||
        recorded.identity != korvex::platform::fileIdentity(path.c_str())) {
      return false;
    }
    proof.lastChange = std::max(proof.lastChange, lastChange(recorded.identity));
    if (!recorded.identity.exists || lastChange(recorded.identity) < identifiedAt - kClockMargin) {
      continue;
    }
    proof.contentsCompared = true;
    if (fileChecksum(path) != recorded.contentsCrc) return false;
  }
  return true;
}

// keeper, when given, keeps bytes alive: the modifications are then built
// from them on first access.
bool loadProving(std::string_view bytes, const std::vector<std::string>& paths,
                 kx_umod_configfile& unimod, Proof& proof,
                 std::shared_ptr<const void> keeper = nullptr) {
  Reader header(bytes);
  std::uint32_t format = 0;
  std::int64_t identifiedAt = 0;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  const bool headerOk =
      header.take(kMagic.size()) == kMagic && (header(format, identifiedAt), format == kFormat) &&
      sameInputs(header, paths, identifiedAt, proof) && (header(length, crc), header.ok());
  const std::string_view body = headerOk ? header.take(length) : std::string_view();
  if (!headerOk || !header.ok() || !header.atEnd() || checksum(body) != crc) return false;
  Reader payload(body, std::move(keeper));
  return unimod.loadSnapshot(payload);
}

// The snapshot as identified at identifiedAt: its inputs were proved the
// files as they were then, so later searches may trust their times.
void redate(const std::string& path, std::string_view bytes, std::int64_t identifiedAt) {
  std::string redated(bytes);
  std::memcpy(redated.data() + kIdentifiedAt, &identifiedAt, sizeof(identifiedAt));
  korvex::platform::replaceFileWith(path, redated);
}

}  // namespace

std::int64_t clockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Inputs identify(const std::vector<std::string>& paths) {
  Inputs inputs{clockNanoseconds(), {}};
  for (const std::string& path : paths) {
    Input input{path, korvex::platform::fileIdentity(path.c_str())};
    if (input.identity.exists) input.contentsCrc = fileChecksum(path);
    inputs.files.push_back(std::move(input));
  }
  return inputs;
}

std::string make(const kx_umod_configfile& unimod, const Inputs& inputs) {
  Writer payload;
  unimod.saveSnapshot(payload);
  Writer header;
  header(kFormat, inputs.identifiedNanoseconds, static_cast<std::uint32_t>(inputs.files.size()));
  for (const Input& input : inputs.files) inputFields(header, input);
  header(static_cast<std::uint64_t>(payload.bytes().size()), checksum(payload.bytes()));
  return std::string(kMagic) + header.bytes() + payload.bytes();
}

bool load(std::string_view bytes, const std::vector<std::string>& paths, kx_umod_configfile& unimod,
          bool* contentsCompared) {
  Proof proof;
  const bool loaded = loadProving(bytes, paths, unimod, proof);
  if (contentsCompared != nullptr) *contentsCompared = proof.contentsCompared;
  return loaded;
}

bool loadFile(const std::string& path, const std::vector<std::string>& paths,
              kx_umod_configfile& unimod, std::int64_t nowNanoseconds) {
  const auto snapshot = std::make_shared<const SnapshotBytes>(path);
  Proof proof;
  if (!loadProving(snapshot->bytes(), paths, unimod, proof, snapshot)) return false;
  // The files were the recorded ones when looked at after nowNanoseconds.
  if (proof.contentsCompared && proof.lastChange < nowNanoseconds - kClockMargin) {
    redate(path, snapshot->bytes(), nowNanoseconds);
  }
  return true;
}

bool storeFile(const std::string& path, const kx_umod_configfile& unimod, const Inputs& inputs) {
  return korvex::platform::replaceFileWith(path, make(unimod, inputs));
}

}  // namespace tessolin::umod_snapshot
