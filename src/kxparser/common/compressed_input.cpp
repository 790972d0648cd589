#include "kxparser/common/compressed_input.h"

#include <cerrno>

#include "platform/descriptor_io.h"
#include "platform/regular_file.h"

namespace tessolin {

CompressedInput openCompressedInput(const std::string& path, std::string& error) {
  CompressedInput input(nullptr, &gzclose);
  const int fd = korvex::platform::openRegularFileForReading(path.c_str());
  if (fd >= 0) {
    input.reset(gzdopen(fd, "rb"));
    if (!input) korvex::platform::closeDescriptor(fd);
  }
  if (!input) {
    // gzdopen sets no errno of its own: a failure there is memory.
    error = "cannot open " + path + ": " +
            korvex::platform::openFailureReason(fd < 0 ? errno : ENOMEM);
  }
  return input;
}

}  // namespace tessolin
