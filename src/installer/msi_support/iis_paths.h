// Paths of IIS objects: metabase paths ("IIS://host/w3svc/1/ROOT/dir") of
// the web service, its sites and their virtual directories, and the
// configuration paths of the administration interface
// ("MACHINE/WEBROOT/APPHOST/Default Web Site"). Pure text: nothing is
// looked up.
#pragma once

#include <string>
#include <string_view>

namespace atlutils {

// a and b joined by exactly one "/" (a's trailing one, or one added; a
// leading "/" of b dropped). ComError E_INVALIDARG when either is empty.
std::u16string JoinADsPath(std::u16string_view first, std::u16string_view second);

}  // namespace atlutils

namespace msiu {

// "IIS://" host "/w3svc"; MSIError E_INVALIDARG "IIS host name invalid: %s"
// when the host holds "/".
std::u16string GetIISW3SvcPath(std::u16string_view host);
std::u16string GetIISSitePath(std::u16string_view siteId, std::u16string_view host);
// The site's "ROOT", then the virtual directory when it is not empty.
std::u16string GetIISVDirPath(std::u16string_view siteId, std::u16string_view virtualDirectory,
                              std::u16string_view host);

// "MACHINE/WEBROOT/APPHOST/" name, then "/" and the sub-path without its
// leading "/" when that is not empty. MSIError E_INVALIDARG "Invalid IIS
// site name: %s" when the name is empty or holds "/".
std::u16string GetIISSiteConfigPath(std::u16string_view siteName, std::u16string_view subPath);

inline constexpr std::u16string_view kIISConfigRoot = u"MACHINE/WEBROOT/APPHOST";

}  // namespace msiu
