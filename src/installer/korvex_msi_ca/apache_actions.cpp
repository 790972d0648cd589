// CheckApacheConfig(UI), StoreApacheServiceLocation and CreateApacheConf (at
// the end). The checks: the Apache site the
// user names must be on this computer, answer on its port and have its
// server program running; the sequence check records the product's web
// address, the location action the server program's path. Apache's program
// here is apache2.
#include <filesystem>
#include <fstream>

#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/deferred_file_edit.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/network_utils.h"
#include "installer/msi_support/process_utils.h"
#include "platform/regular_file.h"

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

// CreateApacheConf and its deferred entries: the product's own httpd.conf in
// the configuration directory, publishing the CGI, x-cgi and HTML
// directories under the virtual directory. The file it replaces is kept as
// httpd.conf.tmp, becomes httpd.conf.bak on commit and is put back on
// rollback.
namespace {

// The items of the action's CustomActionData, in order: in a namespace of
// their own, apart from other actions' items in a batched compile.
namespace apache_conf_item {
enum ConfItem { kVersion, kConfFile, kCgiDir, kXCgiDir, kHtmlDir, kVirtualDir, kConfItemCount };
}  // namespace apache_conf_item

// Apache wants "/" and no trailing separator after the directory.
std::string ApacheDirectory(std::u16string_view directory) {
  std::string path = korvexca::ToParserText(msiu::ToForwardSlashes(directory));
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Windows' Apache also needs "ScriptInterpreterSource Script" in the two
// script blocks; Linux's rejects it, and runs scripts by their "#!" line.
std::string ApacheConfText(const std::vector<std::u16string>& items) {
  using namespace apache_conf_item;
  const std::string cgi = ApacheDirectory(items[kCgiDir]);
  const std::string xcgi = ApacheDirectory(items[kXCgiDir]);
  const std::string html = ApacheDirectory(items[kHtmlDir]);
  const std::string vdir = korvexca::ToParserText(items[kVirtualDir]);
  const std::string access = "  AllowOverride None\n  Options None\n  Require all granted\n";
  return "### \n"
         "### Configuration for Korvex\n"
         "### Lines written by Korvex installation version " + korvexca::ToParserText(items[kVersion]) + "\n"
         "<Directory " + cgi + "/>\n" + access + "</Directory>\n"
         "ScriptAlias /" + vdir + "/cgi " + cgi + "\n\n"
         "<Directory " + xcgi + "/>\n" + access + "</Directory>\n"
         "ScriptAlias /" + vdir + "/x-cgi " + xcgi + "\n\n"
         "<Directory " + html + "/>\n" + access + "</Directory>\n"
         "Alias /" + vdir + " " + html + "\n\n"
         "TimeOut 86400\n\n";
}

}  // namespace

MSIU_CUSTOM_ACTION(CreateApacheConf) {
  const std::u16string confFile = msiu::FormatString(u"[KorvexConfigDir]httpd.conf");
  const std::u16string virtualDir = msiu::GetProperty(u"KORVEX_APACHE_WEB_VDIR", true);
  const std::u16string htmlDir = msiu::GetProperty(u"KorvexHTMLDir", true);
  const std::u16string xcgiDir = msiu::GetProperty(u"KorvexXCGIDir", true);
  const std::u16string cgiDir = msiu::GetProperty(u"KorvexCGIDir", true);
  const std::u16string version = msiu::GetProperty(u"ProductVersion", true);
  const std::u16string data = msiu::JoinCustomActionData({
      {u"ProductVersion", version},
      {u"KorvexConfigDir", confFile},
      {u"KorvexCGIDir", cgiDir},
      {u"KorvexXCGIDir", xcgiDir},
      {u"KorvexHTMLDir", htmlDir},
      {u"KORVEX_APACHE_WEB_VDIR", virtualDir},
  });
  msiu::ScheduleDeferredEntries(u"CreateApacheConf", data, true);
}

MSIU_CUSTOM_ACTION(CreateApacheConfDeferred) {
  using namespace apache_conf_item;
  const std::vector<std::u16string> items = msiu::GetCustomActionData(kConfItemCount);
  const std::u16string& confFile = items[kConfFile];
  if (!msiu::RunFileEditEntry(msiu::GetDeferredEntry(), confFile, true)) return;
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Creating new Apache configuration file: %s", confFile);
  korvex::platform::RegularFileOutput out(std::filesystem::path(korvexca::ToParserText(confFile)),
                                          std::ios::binary | std::ios::trunc);
  out << ApacheConfText(items);
  out.close();
  if (!out) msiu::ThrowMSIError(win32::E_FAIL, u"Unable to write httpd.conf file: %s", confFile);
}
