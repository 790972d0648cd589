// DetectLegacyUpgrade and SetNewLegacyPathProps: an installation of release
// 2.1.20 or earlier has its web settings carried over into the properties the
// web-server actions read, and the new installation's directories are
// published without their trailing separator.
#include <locale>

#include "installer/korvex_msi_ca/web_url.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/network_utils.h"
#include "pal/pal_string.h"

namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

struct Version {
  int major, minor, patch;
};
// The last release whose settings need carrying over.
constexpr Version kLastLegacyRelease = {2, 1, 20};

bool IsLegacy(const Version& v) {
  const Version& last = kLastLegacyRelease;
  if (v.major != last.major) return v.major < last.major;
  if (v.minor != last.minor) return v.minor < last.minor;
  return v.patch <= last.patch;
}

// Takes off at most one separator, so "/opt/korvex/" becomes "/opt/korvex". The emptiness test has
// to come first, because back() on an empty string is undefined.
std::u16string WithoutOneTrailingSeparator(std::u16string path) {
  if (!path.empty() && msiu::IsPathSeparator(path.back())) path.pop_back();
  return path;
}

// The directory that holds the old monitor directory, without its trailing
// separators; "/" for one at the top, empty for a bare name.
std::u16string ParentDirectory(const std::u16string& directory) {
  const std::u16string path = WithoutOneTrailingSeparator(directory);
  const std::size_t separator = path.find_last_of(u"/\\");
  if (separator == std::u16string::npos) return {};
  // For "/opt/korvex/monitor" the separator is at 11 and the last character before it that is not
  // a separator at 10, so the first 11 characters, "/opt/korvex", are returned. The backward
  // search also skips a run of separators; for "/monitor" it finds nothing, and the length 1 keeps
  // the root.
  const std::size_t end = path.find_last_not_of(u"/\\", separator);
  return path.substr(0, end == std::u16string::npos ? 1 : end + 1);
}

// The last segment of the address's path: "/" gives an empty one.
std::u16string VirtualDirectoryOf(std::u16string_view url, std::u16string path) {
  if (path.empty())
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"Virtual directory missing from URL: %s", url);
  // With the trailing slash gone, "/web/korvex/" and "/web/korvex" both give "korvex".
  if (path.back() == u'/') path.pop_back();
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

void CarryOverWebSettings() {
  msiu::SetIntProperty(u"KORVEX_LEGACY_UPGRADE", 1);
  msiu::SetProperty(u"KORVEX_WEB_ROOT_DIR",
                    ParentDirectory(msiu::GetProperty(u"KORVEX_LEGACY_MONITOR_DIR", true)));
  // The site name is optional: when it is empty, KORVEX_IIS_WEB_SITE_NAME keeps the value it had.
  const std::u16string site = msiu::GetProperty(u"KORVEX_LEGACY_WEB_SITE_NAME", false);
  if (!site.empty()) msiu::SetProperty(u"KORVEX_IIS_WEB_SITE_NAME", site);

  const std::u16string url = msiu::GetProperty(u"KORVEX_LEGACY_WEB_URL", true);
  const korvexca::WebUrl parts = korvexca::SplitWebUrl(url);
  const std::u16string virtualDirectory = VirtualDirectoryOf(url, parts.path);
  msiu::SetProperty(u"KORVEX_IIS_WEB_VDIR", virtualDirectory);
  msiu::SetProperty(u"KORVEX_APACHE_WEB_VDIR", virtualDirectory);
  const bool secure = parts.scheme == u"https";
  // Set only for https; with another scheme the property is left as it was.
  if (secure) msiu::SetIntProperty(u"KORVEX_APACHE_WEB_USE_SSL", 1);
  msiu::SetProperty(u"KORVEX_APACHE_WEB_HOST",
                    msiu::FormatHostPort(parts.host, parts.port, secure ? 443 : 80));
}

}  // namespace

MSIU_CUSTOM_ACTION(DetectLegacyUpgrade) {
  std::vector<std::u16string> items;
  msiu::GetPropertyList(u"KORVEX_LEGACY_VERSION", items, false, false, u'.');
  // No version is an ordinary outcome, not an error: the action returns before any property is
  // changed.
  if (items.empty()) {
    msiu::LogMessage(session::INSTALLMESSAGE_INFO, u"No legacy version key found.", true);
    return;
  }
  if (items.size() < 3)
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"Legacy version string not recognised: %s",
                        msiu::GetProperty(u"KORVEX_LEGACY_VERSION", false));
  const auto number = [&items](std::size_t i) {
    return WIDE_CHAR_PAL::fromString<std::int32_t>(items[i], 10, std::locale());
  };
  if (!IsLegacy({number(0), number(1), number(2)})) {
    msiu::LogMessage(session::INSTALLMESSAGE_INFO, u"Not a legacy upgrade.", true);
    return;
  }
  CarryOverWebSettings();
}

MSIU_CUSTOM_ACTION(SetNewLegacyPathProps) {
  msiu::SetProperty(u"KorvexLegacyMonitorDirNew",
                    WithoutOneTrailingSeparator(msiu::GetProperty(u"KorvexBinDir", true)));
  msiu::SetProperty(u"KorvexLegacyConfigDirNew",
                    WithoutOneTrailingSeparator(msiu::GetProperty(u"KorvexConfigDir", true)));
}
