// A web address split into the parts the legacy upgrade carries over:
// scheme (lower case), host (an IPv6 literal keeps its brackets), port (the
// scheme's default when the address gives none: 80 for http, 443 for https,
// else 0) and path (from its first "/", empty when the address has none;
// a query or fragment is not part of it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvexca {

struct WebUrl {
  std::u16string scheme;
  std::u16string host;
  std::uint16_t port = 0;
  std::u16string path;
};

// E_INVALIDARG "Not a valid web address: %s" for a text without
// "scheme://host" or with a port that is not 1 to 65535.
WebUrl SplitWebUrl(std::u16string_view url);

}  // namespace korvexca
