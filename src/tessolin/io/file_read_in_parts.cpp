#include "tessolin/io/file_read_in_parts.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/page_population.h"
#include "platform/page_size.h"
#include "platform/positioned_read.h"
#include "tessolin/process/worker_threads.h"

namespace tessolin {

std::size_t readPartsFor(std::size_t length) {
  return std::clamp<std::size_t>(length / kReadInPartsMinimum, 1, kMostReadParts);
}

std::size_t readFileInParts(int fd, std::uint64_t offset, char* destination, std::size_t length,
                            std::size_t parts) {
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(length, 1));
  // Only what the file holds now is backed: pages past its end would stay
  // empty and count against the process all the same.
  std::uint64_t fileSize = 0;
  const std::size_t held =
      korvex::platform::descriptorSize(fd, fileSize) && fileSize > offset
          ? static_cast<std::size_t>(std::min<std::uint64_t>(length, fileSize - offset))
          : 0;
  // The parts end on page boundaries of the destination, so that no page
  // is filled by two threads.
  const std::uintptr_t pageSize = korvex::platform::pageSize();
  const auto start = reinterpret_cast<std::uintptr_t>(destination);
  std::vector<std::size_t> bounds(parts + 1, length);
  bounds[0] = 0;
  for (std::size_t part = 1; part < parts; ++part) {
    const std::uintptr_t nominal = start + length / parts * part;
    const std::uintptr_t page = (nominal + pageSize - 1) & ~(pageSize - 1);
    bounds[part] = std::clamp<std::size_t>(page - start, bounds[part - 1], length);
  }
  std::vector<std::size_t> got(parts, 0);
  runWorkers(parts, [&](std::size_t part) {
    const std::size_t from = bounds[part];
    if (held > from) {
      korvex::platform::populatePagesForWriting(destination + from,
                                                std::min(held, bounds[part + 1]) - from);
    }
    // A failed read counts as nothing read: the part comes short.
    const std::int64_t read =
        korvex::platform::readAt(fd, destination + from, bounds[part + 1] - from, offset + from);
    got[part] = read > 0 ? static_cast<std::size_t>(read) : 0;
    korvex::platform::touchPagesForReading(destination + from, got[part]);
  });
  std::size_t whole = 0;
  for (std::size_t part = 0; part < parts; ++part) {
    whole += got[part];
    if (got[part] < bounds[part + 1] - bounds[part]) break;
  }
  return whole;
}

}  // namespace tessolin
