// Reading out what an upload stream delivers, for the upload stream tests.
#pragma once

#include <cstddef>
#include <string>

#include "tessolin/io/upload_stream.h"

namespace tessolin::test {

constexpr int kMiB = 1048576;

// Everything the stream delivers from its cursor on, consumed as it goes.
inline std::string drain(CBaseUploadStream& stream) {
  std::string text;
  while (stream.cursor < stream.dataEnd) {
    text.append(stream.uploadBuffer.get() + stream.cursor,
                static_cast<std::size_t>(stream.dataEnd - stream.cursor));
    stream.skip(stream.dataEnd - stream.cursor);
  }
  return text;
}

}  // namespace tessolin::test
