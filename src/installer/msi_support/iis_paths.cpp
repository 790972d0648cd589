/*
 * Builds IIS paths by joining text, each metabase path extending the one before: service, site,
 * ROOT, virtual directory. Bad host and site names throw MSIError, but an empty part given to the
 * join throws ComError, which passes through the site and virtual directory functions unchanged.
 */
#include "installer/msi_support/iis_paths.h"

#include <algorithm>

#include "installer/msi_support/com_error.h"
#include "installer/msi_support/msi_error.h"

namespace atlutils {

std::u16string JoinADsPath(std::u16string_view first, std::u16string_view second) {
  if (first.empty() || second.empty()) throw msiu::ComError(korvex::platform::win32::E_INVALIDARG);
  std::u16string path(first);
  if (path.back() != u'/') path += u'/';
  // Only one "/" is dropped: "a/" and "//b" give "a//b".
  if (second.front() == u'/') second.remove_prefix(1);
  return path + std::u16string(second);
}

}  // namespace atlutils

namespace msiu {

namespace win32 = korvex::platform::win32;

std::u16string GetIISW3SvcPath(std::u16string_view host) {
  if (host.find(u'/') != std::u16string_view::npos)
    ThrowMSIError(win32::E_INVALIDARG, u"IIS host name invalid: %s", host);
  return u"IIS://" + std::u16string(host) + u"/w3svc";
}

std::u16string GetIISSitePath(std::u16string_view siteId, std::u16string_view host) {
  return atlutils::JoinADsPath(GetIISW3SvcPath(host), siteId);
}

std::u16string GetIISVDirPath(std::u16string_view siteId, std::u16string_view virtualDirectory,
                              std::u16string_view host) {
  const std::u16string root = atlutils::JoinADsPath(GetIISSitePath(siteId, host), u"ROOT");
  // The join refuses an empty part, so an empty virtual directory must be handled before it.
  return virtualDirectory.empty() ? root : atlutils::JoinADsPath(root, virtualDirectory);
}

std::u16string GetIISSiteConfigPath(std::u16string_view siteName, std::u16string_view subPath) {
  if (siteName.empty() || siteName.find(u'/') != std::u16string_view::npos)
    ThrowMSIError(win32::E_INVALIDARG, u"Invalid IIS site name: %s", siteName);
  std::u16string path = std::u16string(kIISConfigRoot) + u"/" + std::u16string(siteName);
  if (subPath.empty()) return path;
  // "//app" starts at 2. For a sub-path of slashes alone the search gives npos, which substr would
  // reject with an exception; the minimum turns it into an empty rest.
  const std::size_t start = std::min(subPath.find_first_not_of(u'/'), subPath.size());
  return path + u"/" + std::u16string(subPath.substr(start));
}

}  // namespace msiu
