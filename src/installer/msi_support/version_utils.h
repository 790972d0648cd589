// Four-part version numbers packed into 64 bits (major in the top 16 bits,
// then minor, build and revision), so that versions compare as integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace msiu {

// "major.minor.build", and ".revision" only when it is not 0.
std::u16string FormatVersion(std::uint64_t version);
// Up to four decimal parts of 0 to 65535 separated by "." (missing parts
// are 0, text after a fourth part's "." is ignored); "" is 0. Throws
// E_INVALIDARG "Invalid version string format: %s".
std::uint64_t ParseVersion(std::u16string_view text);

}  // namespace msiu
