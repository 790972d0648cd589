#include "installer/korvex_msi_ca/web_url.h"

#include "installer/msi_support/msi_error.h"

namespace korvexca {

namespace win32 = korvex::platform::win32;

namespace {

[[noreturn]] void NotAWebAddress(std::u16string_view url) {
  msiu::ThrowMSIError(win32::E_INVALIDARG, u"Not a valid web address: %s", url);
}

std::uint16_t DefaultPort(std::u16string_view scheme) {
  if (scheme == u"http") return 80;
  if (scheme == u"https") return 443;
  return 0;
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return lower;
}

// Digits only, 1 to 65535; 0 for anything else.
std::uint16_t PortNumber(std::u16string_view digits) {
  // Five digits at most keep the value within 99999, so it can't overflow before the range test.
  if (digits.empty() || digits.size() > 5) return 0;
  unsigned value = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  return value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

}  // namespace

WebUrl SplitWebUrl(std::u16string_view url) {
  const std::size_t schemeEnd = url.find(u"://");
  if (schemeEnd == 0 || schemeEnd == std::u16string_view::npos) NotAWebAddress(url);
  WebUrl parts;
  parts.scheme = LowerCase(url.substr(0, schemeEnd));

  std::u16string_view rest = url.substr(schemeEnd + 3);
  // Cut before the search for "/", so a slash inside a query is not taken for the start of the
  // path.
  rest = rest.substr(0, rest.find_first_of(u"?#"));
  const std::size_t pathStart = rest.find(u'/');
  std::u16string_view authority = rest.substr(0, pathStart);
  if (pathStart != std::u16string_view::npos) parts.path = rest.substr(pathStart);
  // The last "@" ends the credentials, so an earlier one inside them does not end up in the host.
  const std::size_t credentialsEnd = authority.rfind(u'@');
  if (credentialsEnd != std::u16string_view::npos) authority.remove_prefix(credentialsEnd + 1);

  std::size_t hostEnd = authority.size();
  if (authority.starts_with(u'[')) {
    hostEnd = authority.find(u']');
    if (hostEnd == std::u16string_view::npos) NotAWebAddress(url);
    // Steps past the bracket: "[::1]:8443" gives hostEnd 5 and leaves ":8443" as the port text.
    ++hostEnd;
  } else {
    hostEnd = std::min(authority.find(u':'), authority.size());
  }
  parts.host = authority.substr(0, hostEnd);
  if (parts.host.empty()) NotAWebAddress(url);
  const std::u16string_view portText = authority.substr(hostEnd);
  if (portText.empty()) {
    // A scheme other than http or https gets port 0 here and is accepted; a written port of 0, or
    // a bare ":", is refused below.
    parts.port = DefaultPort(parts.scheme);
  } else if (portText.front() != u':' || (parts.port = PortNumber(portText.substr(1))) == 0) {
    NotAWebAddress(url);
  }
  return parts;
}

}  // namespace korvexca
