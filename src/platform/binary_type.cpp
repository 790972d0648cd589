/*
 * Reads the first five bytes of a file and classifies them by ELF magic and class byte. The type
 * is preset to kNotElfBinary, which stays in place on every error return.
 */
#include "platform/binary_type.h"
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace korvex::platform {

namespace {

constexpr std::array<unsigned char, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kClassByte = 4;  // EI_CLASS

std::uint32_t typeOfHeader(const unsigned char* header, std::size_t size) {
  if (size <= kClassByte) return kNotElfBinary;
  for (std::size_t i = 0; i < kElfMagic.size(); ++i)
    if (header[i] != kElfMagic[i]) return kNotElfBinary;
  switch (header[kClassByte]) {
    case 1:
      return SCS_32BIT_BINARY;
    case 2:
      return SCS_64BIT_BINARY;
    default:
      // Class 3 gives 0x103; a byte reaches at most 0x1FF, so it cannot collide with
      // kNotElfBinary.
      return kOtherElfClass + header[kClassByte];
  }
}

}  // namespace

int readBinaryType(const std::string& path, std::uint32_t& type) {
  type = kNotElfBinary;
  const int fd = openFile(path.c_str(), FileOpenMode::kRead);
  if (fd < 0) return errno;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    // A failed fstat leaves the zeroed mode, which is no folder, so errno is taken. It is saved
    // before close can change it.
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(fd);
    return error;
  }
  std::array<unsigned char, kClassByte + 1> header{};
  std::size_t size = 0;
  // A read may deliver less than asked; end of file ends the loop with a short size.
  while (size < header.size()) {
    const ssize_t got = ::read(fd, header.data() + size, header.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  type = typeOfHeader(header.data(), size);
  return 0;
}

}  // namespace korvex::platform
