/*
 * Reads with istream::getline into the caller's buffer and tells the outcomes apart by gcount and
 * the stream's state.
 */
#include "kxparser/common/kx_boundedline.h"

namespace tessolin {

BoundedLineRead readBoundedLine(std::istream& in, std::size_t maxLength, std::vector<char>& buffer,
                                std::string& line) {
  buffer.resize(maxLength + 2);
  in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  const auto extracted = static_cast<std::size_t>(in.gcount());
  if (in.fail() && !in.eof() && extracted + 1 == buffer.size()) return BoundedLineRead::tooLong;
  if (extracted == 0 && in.eof()) return BoundedLineRead::end;
  // gcount includes the "\n" that getline drops: "ab\n" counts 3 and stores 2, a last "ab" without
  // it counts 2.
  const std::size_t stored = in.eof() ? extracted : extracted - 1;
  if (stored > maxLength) return BoundedLineRead::tooLong;
  line.assign(buffer.data(), stored);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return BoundedLineRead::ok;
}

}  // namespace tessolin
