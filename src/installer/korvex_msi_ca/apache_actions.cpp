// CheckApacheConfig(UI) and StoreApacheServiceLocation: the Apache site the
// user names must be on this computer, answer on its port and have its
// server program running; the sequence check records the product's web
// address, the location action the server program's path. Apache's program
// here is apache2.
#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/network_utils.h"
#include "installer/msi_support/process_utils.h"

namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

constexpr std::u16string_view kApacheProgram = u"apache2";

// The running server program's path; any failure is logged and becomes the
// "does not seem to be running" refusal.
std::u16string FindApacheProgram() {
  try {
    std::u16string path;
    msiu::GetProcessExeFullPath(kApacheProgram, path);
    return path;
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, session::INSTALLMESSAGE_INFO);
    msiu::ThrowMSIError(win32::E_INVALIDARG,
                        u"The Apache web server process \"%s\" does not seem to be running on the "
                        u"server. Please start Apache.  Error code: 0x%x",
                        kApacheProgram, static_cast<unsigned>(error.GetHResult()));
  }
}

void ProbeApache(const std::u16string& host, std::uint16_t port, bool secure) {
  try {
    msiu::ProbeHttpServer(host, port, secure);
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, session::INSTALLMESSAGE_INFO);
    msiu::ThrowMSIError(win32::E_INVALIDARG,
                        u"The Apache web server \"%s:%hu\" is not accessible. Check your firewall "
                        u"settings and that the server is running.  Error code: 0x%x",
                        host, port, static_cast<unsigned>(error.GetHResult()));
  }
}

bool SkipConnectTest() { return msiu::GetIntProperty(u"KORVEX_SKIP_APACHE_CONNECT_TEST", false) != 0; }

// Throws MSIError on the first problem; in sequence mode a site that passes
// sets KORVEX_WEB_URL.
void CheckApacheProps(bool uiMode) {
  const std::u16string site = msiu::GetProperty(u"KORVEX_APACHE_WEB_HOST", !uiMode);
  if (site.empty())
    msiu::ThrowMSIError(win32::E_INVALIDARG,
                        u"The local Apache web site host name for Korvex must be specified.");
  const bool secure = msiu::GetIntProperty(u"KORVEX_APACHE_WEB_USE_SSL", false) != 0;
  std::u16string host;
  std::uint16_t port = 0;
  msiu::ParseHostAndPort(site, host, true, port, false,
                         msiu::AddrRejectUnspecified | msiu::AddrRejectBroadcast |
                             msiu::AddrRejectMulticast);
  if (!msiu::IsLocalAddress(host))
    msiu::ThrowMSIError(win32::E_INVALIDARG,
                        u"The host name or address \"%s\" is not local. The Apache web server must "
                        u"be installed on this computer.",
                        host);
  if (port == 0) port = secure ? 443 : 80;
  if (!SkipConnectTest()) {
    ProbeApache(host, port, secure);
    FindApacheProgram();
  }
  const std::u16string virtualDirectory = msiu::GetProperty(u"KORVEX_APACHE_WEB_VDIR", !uiMode);
  korvexca::CheckVDirName(virtualDirectory);
  if (!uiMode) korvexca::SetWebURLProperty(host, port, virtualDirectory, secure);
}

}  // namespace

MSIU_CUSTOM_ACTION(CheckApacheConfig) { CheckApacheProps(false); }

MSIU_CUSTOM_ACTION(CheckApacheConfigUI) {
  msiu::RunUiCheck(u"_InvalidApacheConfig", [] { CheckApacheProps(true); });
}

// No drive letter holds the program here: APACHE_HTTPD_DRIVE gets the root
// of the one file tree, "/".
MSIU_CUSTOM_ACTION(StoreApacheServiceLocation) {
  if (SkipConnectTest()) return;
  const std::u16string path = FindApacheProgram();
  msiu::SetProperty(u"APACHE_HTTPD_FULL_PATH", path);
  msiu::SetProperty(u"APACHE_HTTPD_DRIVE", u"/");
}
