// CheckIISProps, CheckIISPropsUI and ParseIISConfig: the IIS site and
// virtual directory the user chose are checked, the query tool's inputs
// prepared, and the chosen site's binding (from IIS 6's metabase, or from
// the exchange file iis_probe wrote) turned into KORVEX_WEB_URL.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <locale>
#include <optional>

#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/iis_metabase.h"
#include "installer/msi_support/iis_paths.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"
#include "pal/pal_ini_file.h"
#include "pal/pal_string.h"
#include "platform/regular_file.h"

namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

// Below this version IIS has only its metabase; from it on, the query tool
// reads the administration interface.
constexpr int kFirstIISWithAdminInterface = 700;
constexpr std::u16string_view kSiteNameProperty = u"KORVEX_IIS_WEB_SITE_NAME";
constexpr std::u16string_view kVirtualDirectoryProperty = u"KORVEX_IIS_WEB_VDIR";
// No value the exchange file can hold has a line break: it marks a key the
// section lacks.
constexpr std::u16string_view kAbsent = u"\n";

const win32::HRESULT kPathNotFound = msiu::HResultFromWin32(win32::ERROR_PATH_NOT_FOUND);

struct SiteBinding {
  std::u16string address;
  std::u16string port;
  std::u16string host;
  bool secure = false;
};

void CheckIISPropsImpl(bool ui) {
  const std::u16string site = msiu::GetProperty(kSiteNameProperty, !ui);
  if (site.empty())
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"The local IIS web site for Korvex must be specified.");
  korvexca::CheckVDirName(msiu::GetProperty(kVirtualDirectoryProperty, !ui));
  if (ui) return;
  msiu::SetProperty(u"QueryIISConfig_SiteName", site);
  msiu::SetProperty(u"QueryIISConfig_QueryArgs", u"site_bindings");
}

std::u16string BindingKey(std::uint32_t index, std::u16string_view field) {
  return u"SiteBinding[" + WIDE_CHAR_PAL::fromUtf8(std::to_string(index)) + u"]@" + std::u16string(field);
}

void ReadIISSiteBindingFromTable(const WIDE_CHAR_PAL::IniFile& ini, std::u16string_view site,
                                 SiteBinding& binding) {
  const std::u16string section = msiu::GetIISSiteConfigPath(site, u"");
  const std::u16string name = ini.GetValue(section, u"SiteName", u"");
  if (name.empty()) msiu::ThrowMSIError(kPathNotFound, u"Site not found");
  if (WIDE_CHAR_PAL::compareNoCase(name, site, ini.Locale()) != 0)
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"Site name mismatch: %s != %s", name, site);
  msiu::SetProperty(kSiteNameProperty, name);

  const std::u16string countText = ini.GetValue(section, u"SiteBindingCount", u"");
  if (countText.empty()) msiu::ThrowMSIError(win32::E_INVALIDARG, u"No bindings assigned to site");
  // Read wide and narrowed so that a negative count fails as a conversion
  // like any other text that is no count.
  const auto count = WIDE_CHAR_PAL::checkedNarrow<std::uint32_t>(
      WIDE_CHAR_PAL::fromString<std::int64_t>(countText, 10, std::locale::classic()));

  // A damaged count must not walk bindings the file does not hold: the walk
  // ends at the first one missing.
  std::optional<std::uint32_t> chosen;
  for (std::uint32_t i = 0; i < count && !chosen; ++i) {
    const std::u16string protocol = ini.GetValue(section, BindingKey(i, u"Protocol"), kAbsent);
    if (protocol == kAbsent) break;
    msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Site binding %lu protocol: %s", i, protocol);
    if (WIDE_CHAR_PAL::compareNoCase(protocol, u"http", ini.Locale()) == 0) {
      chosen = i;
    } else if (WIDE_CHAR_PAL::compareNoCase(protocol, u"https", ini.Locale()) == 0) {
      chosen = i;
      binding.secure = true;
    }
  }
  if (!chosen) msiu::ThrowMSIError(win32::E_INVALIDARG, u"No supported protocol binding found for site");
  binding.address = ini.GetValue(section, BindingKey(*chosen, u"Address"), u"");
  binding.port = ini.GetValue(section, BindingKey(*chosen, u"Port"), u"");
  if (binding.port.empty()) msiu::ThrowMSIError(win32::E_INVALIDARG, u"Site port number undefined");
  binding.host = ini.GetValue(section, BindingKey(*chosen, u"Host"), u"");
}

// The exchange file's binding of the site; KORVEX_IIS_WEB_SITE_NAME takes
// the site's name as the file spells it.
void ReadIISSiteBinding(std::u16string_view path, std::u16string_view site, SiteBinding& binding) {
  korvex::platform::RegularFileInput input(WIDE_CHAR_PAL::toUtf8(path));
  if (!input) {
    const int error = errno;
    msiu::ThrowMSIError(error != 0 ? msiu::HResultFromWin32(win32::win32FromErrno(error)) : win32::E_FAIL,
                        u"Unable to open data file: %s", path);
  }
  try {
    input.imbue(WIDE_CHAR_PAL::withUtf8Conversion(WIDE_CHAR_PAL::userLocale()));
    const WIDE_CHAR_PAL::IniFile ini(input);
    ReadIISSiteBindingFromTable(ini, site, binding);
  } catch (const WIDE_CHAR_PAL::IniFileError& error) {
    msiu::ThrowMSIError(win32::E_FAIL, u"Error loading IIS config data: %s", error.getText());
  }
}

// IIS 6: the first plain binding of the site whose description is the name.
void ReadMetabaseSiteBinding(std::u16string_view site, SiteBinding& binding) {
  std::u16string siteId;
  if (!msiu::FindIISSiteIdByName(msiu::GetIISW3SvcPath(u"localhost"), site, siteId))
    msiu::ThrowMSIError(kPathNotFound, u"Site not found");
  msiu::GetIISSiteBinding(msiu::GetIISSitePath(siteId, u"localhost"), binding.address, binding.port,
                          binding.host, false);
}

}  // namespace

MSIU_CUSTOM_ACTION(CheckIISProps) { CheckIISPropsImpl(false); }

MSIU_CUSTOM_ACTION(CheckIISPropsUI) {
  msiu::RunUiCheck(u"_InvalidIISConfig", [] { CheckIISPropsImpl(true); });
}

MSIU_CUSTOM_ACTION(ParseIISConfig) {
  const std::u16string site = msiu::GetProperty(kSiteNameProperty, true);
  const std::u16string virtualDirectory = msiu::GetProperty(kVirtualDirectoryProperty, true);
  const int version = msiu::GetIntProperty(u"IISVersion", true);

  SiteBinding binding;
  std::u16string exchangeFile;
  try {
    if (version < kFirstIISWithAdminInterface) {
      ReadMetabaseSiteBinding(site, binding);
    } else {
      exchangeFile = msiu::GetProperty(u"QueryIISConfig_OutputFile", true);
      ReadIISSiteBinding(exchangeFile, site, binding);
    }
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, session::INSTALLMESSAGE_INFO);
    msiu::ThrowMSIError(error.GetHResult(),
                        u"The IIS web site \"%s\" is invalid.  Check that the site name is spelt correctly "
                        u"and that a valid HTTP binding is configured.",
                        site);
  }

  std::u16string host = binding.host.empty() ? binding.address : binding.host;
  if (host.empty() || host == u"*") host = msiu::GetProperty(u"DNSComputerName", true);
  const auto port = WIDE_CHAR_PAL::fromString<std::uint16_t>(binding.port, 10, std::locale::classic());
  korvexca::SetWebURLProperty(host, port, virtualDirectory, binding.secure);
  if (!exchangeFile.empty()) std::remove(WIDE_CHAR_PAL::toUtf8(exchangeFile).c_str());
}
