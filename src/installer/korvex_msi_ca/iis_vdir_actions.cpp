// KorvexIISConfig and its deferred entry KorvexIISConfigExec: the engine's
// virtual directory gets a CGI time-out of at least a day, so that long
// searches are not cut off, and on IIS 6 and later the Perl interpreter of
// the web interface's scripts becomes an allowed web service extension.
// Nothing is undone on rollback: the values set are harmless to keep.
#include <locale>

#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/iis_metabase.h"
#include "installer/msi_support/iis_paths.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_string.h"

namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

constexpr std::u16string_view kComponent = u"KorvexWebSiteIIS";
constexpr std::u16string_view kHost = u"localhost";
constexpr int kMinimumCGITimeout = 86400;  // seconds: one day
constexpr const char* kCGITimeout = "CGITimeout";
// Web service extensions came with IIS 6.
constexpr std::uint16_t kFirstIISWithExtensions = 600;
// A bare file name, appended as it is to the directory from the action data, which must therefore
// end in a separator.
constexpr std::u16string_view kOldExtension = u"kx-daemonget.exe";

std::u16string Wide(const char* text) { return WIDE_CHAR_PAL::fromUtf8(text); }

// Only ever raises the value: 3600 is replaced by 86400, while 100000 is left alone and nothing is
// written.
void RaiseCGITimeout(std::u16string_view virtualDirectoryPath) {
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Checking that CGITimeout has a minimum value of: %d",
                  kMinimumCGITimeout);
  msiu::MetabaseNode node = msiu::GetIISMetabaseNode(virtualDirectoryPath);
  std::string text;
  int previous = 0;
  // A property that is not set counts as 0 and is then written like one that is too small. Every
  // other result but S_OK throws, so an unreadable value is not overwritten.
  if (const msiu::HRESULT read = node.get(kCGITimeout, text); read == win32::S_OK) {
    previous = WIDE_CHAR_PAL::fromString<std::int32_t>(text, 10, std::locale::classic());
    if (previous >= kMinimumCGITimeout) return;
  } else if (read != win32::E_ADS_PROPERTY_NOT_FOUND) {
    msiu::ThrowMSIError(read, u"Failed to get \"%s\" property at: %s", Wide(kCGITimeout), virtualDirectoryPath);
  }
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Replacing previous CGITimeout value: %d", previous);
  msiu::HRESULT written = node.put(kCGITimeout, {std::to_string(kMinimumCGITimeout)});
  // In ADSI, put changes only the local property cache and setInfo commits it to the metabase. It
  // is skipped after a failed put, so the first error is the one reported.
  if (written >= 0) written = node.setInfo();
  if (written < 0)
    msiu::ThrowMSIError(written, u"Failed to set \"%s\" property at: %s", Wide(kCGITimeout), virtualDirectoryPath);
}

// False, logged, where IIS keeps no list of allowed extensions.
bool HasExtensionList(const msiu::MetabaseNode& service, std::u16string_view servicePath,
                      std::uint16_t iisVersion) {
  // The entries themselves are not used; the read serves only to learn from its result whether the
  // property exists.
  const char* property = korvex::platform::iis::kExtensionListProperty;
  std::vector<std::string> entries;
  const msiu::HRESULT read = service.getEx(property, entries);
  // The version test comes before the general failure test below, so on IIS 5.1 (501) any read
  // error also means "no list" and does not fail the installation.
  if (read == win32::E_ADS_PROPERTY_NOT_SUPPORTED || read == win32::E_ADS_PROPERTY_NOT_FOUND ||
      iisVersion < kFirstIISWithExtensions) {
    msiu::LogFormat(session::INSTALLMESSAGE_INFO,
                    u"No \"%s\" property found - not configuring any IIS service extensions.", Wide(property));
    return false;
  }
  if (read < 0) msiu::ThrowMSIError(read, u"Failed to get \"%s\" property at: %s", Wide(property), servicePath);
  return true;
}

// Does nothing where there is no extension list. Otherwise the new extension is enabled before the
// old one is deleted, and a missing Perl mapping throws before either change.
void AllowPerlExtension(std::u16string_view virtualDirectoryPath, std::uint16_t iisVersion,
                        std::u16string_view xcgiDirectory) {
  const std::u16string servicePath = msiu::GetIISW3SvcPath(kHost);
  msiu::MetabaseNode service = msiu::GetIISMetabaseNode(servicePath);
  if (!HasExtensionList(service, servicePath, iisVersion)) return;
  std::string className;
  // The extension calls below belong to the web service object, so a node of another class is
  // refused before they are tried.
  if (service.className(className) < 0 || className != "IIsWebService")
    msiu::ThrowMSIError(win32::E_NOINTERFACE, u"Interface IISWebService not available");

  // The interpreter is taken from the virtual directory's own .pl mapping, so the program allowed
  // is the one IIS would start for these scripts.
  const std::u16string perl = msiu::GetIISScriptMapExecutable(virtualDirectoryPath, u".pl");
  if (perl.empty() || perl.front() == u' ')
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"No Perl CGI script mapping found at: %s", virtualDirectoryPath);
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Enabling Perl CGI web service extension: %s", perl);
  msiu::EnableWebSvcExtensionFile(service, perl);

  // An older release registered its daemon as an extension; one that never
  // did has no record to delete, which is no error.
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Removing old IIS web service extension: %s", kOldExtension);
  service.deleteExtensionFile(WIDE_CHAR_PAL::toUtf8(std::u16string(xcgiDirectory) + std::u16string(kOldExtension)));
}

}  // namespace

// Runs in the immediate phase, where session properties can still be read; a deferred action sees
// only its CustomActionData. The order of the pairs is a contract with KorvexIISConfigDeferred,
// which picks the values by position: state 0, version 1, site 2, virtual directory 3, XCGI
// directory 4.
MSIU_CUSTOM_ACTION(KorvexIISConfig) {
  // This is the state the installation is moving the component to, not the one it has now; it
  // decides later whether there is anything to configure.
  const int state = msiu::GetComponentState(kComponent).action;
  const std::u16string data = msiu::JoinCustomActionData({
      {u"KorvexWebSiteIIS", WIDE_CHAR_PAL::fromUtf8(std::to_string(state))},
      {u"IISVersion", msiu::GetProperty(u"IISVersion", true)},
      {u"KORVEX_IIS_WEB_SITE_NAME", msiu::GetProperty(u"KORVEX_IIS_WEB_SITE_NAME", true)},
      {u"KORVEX_IIS_WEB_VDIR", msiu::GetProperty(u"KORVEX_IIS_WEB_VDIR", true)},
      {u"KorvexXCGIDir", msiu::GetProperty(u"KorvexXCGIDir", true)},
  });
  msiu::ScheduleDeferredEntries(u"KorvexIISConfig", data, false);
}

MSIU_CUSTOM_ACTION(KorvexIISConfigDeferred) {
  const std::vector<std::u16string> items = msiu::GetCustomActionData(5);
  // Parsed as signed because an MSI install state can be negative, as with -1 for unknown. Both
  // numbers are read before the entry is tested, so they are converted for whichever entry runs.
  const int state = WIDE_CHAR_PAL::fromString<std::int32_t>(items[0], 10, std::locale::classic());
  const auto iisVersion = WIDE_CHAR_PAL::fromString<std::uint16_t>(items[1], 10, std::locale::classic());
  // Work is done only in the execute entry and only when the component ends up installed, locally
  // or from source; on removal the metabase is left as it is.
  if (msiu::GetDeferredEntry() != msiu::DeferredEntry::Execute || !msiu::IsLocalOrSourceState(state)) return;

  std::u16string siteId;
  // Metabase paths hold the site's id and not its name, so the name is resolved first, and an
  // unknown site stops the action before anything is changed.
  if (!msiu::FindIISSiteIdByName(msiu::GetIISW3SvcPath(kHost), items[2], siteId))
    msiu::ThrowMSIError(msiu::HResultFromWin32(win32::ERROR_PATH_NOT_FOUND), u"Site not found");
  const std::u16string virtualDirectoryPath = msiu::GetIISVDirPath(siteId, items[3], kHost);
  // The time-out is committed on its own, so it stays raised even if enabling the Perl extension
  // then throws.
  RaiseCGITimeout(virtualDirectoryPath);
  AllowPerlExtension(virtualDirectoryPath, iisVersion, items[4]);
}
