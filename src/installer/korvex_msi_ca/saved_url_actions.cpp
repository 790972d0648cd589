// GetSavedKorvexURL: the web address an earlier installation saved under the
// installer's registry key becomes KORVEX_WEB_URL again (cleared when there
// is none). SchedMonitorSvcStart: a temporary ServiceControl row has the
// installer start the monitor service (its systemd unit here).
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/db_record.h"
#include "installer/msi_support/msi_session.h"
#include "platform/installer_session/installer_session.h"
#include "platform/registry_file.h"

namespace {

namespace session = korvex::installer_session;
namespace platform = korvex::platform;

constexpr std::u16string_view kPropertiesKey = u"SOFTWARE\\Tessolin\\Korvex\\Installer\\Properties";
constexpr unsigned kKeyRead = 0x20019;
// Characters, the terminating NUL included.
constexpr std::uint32_t kUrlCapacity = 1024;
constexpr int kInsertTemporary = 7;

// The saved address, or the Windows code of the failure.
unsigned ReadSavedUrl(unsigned access, std::u16string& url) {
  session::HKEY key = 0;
  unsigned result = session::regOpenKey(session::HKEY_LOCAL_MACHINE, kPropertiesKey, access, key);
  if (result != 0) return result;
  std::uint8_t data[kUrlCapacity * 2];
  std::uint32_t type = 0, size = sizeof data;
  // An expandable string is taken as it is stored.
  result = session::regGetValue(key, u"KORVEX_WEB_URL",
                                platform::RRF_RT_REG_SZ | platform::RRF_RT_REG_EXPAND_SZ, type, data,
                                size);
  session::regCloseKey(key);
  if (result != 0) return result;
  url.clear();
  for (std::uint32_t i = 0; i + 3 < size; i += 2)
    url += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  return 0;
}

}  // namespace

MSIU_CUSTOM_ACTION(GetSavedKorvexURL) {
  // Only "x64" exactly asks for the 64-bit view; anything else reads the
  // library's own.
  const bool x64 = msiu::GetProperty(u"GetSavedKorvexURL_TargetArch", true) == u"x64";
  std::u16string url;
  const unsigned result = ReadSavedUrl(kKeyRead | (x64 ? session::KEY_WOW64_64KEY : 0), url);
  if (result == 0) {
    msiu::SetProperty(u"KORVEX_WEB_URL", url);
    return;
  }
  msiu::LogFormat(session::INSTALLMESSAGE_INFO,
                  u"Failed to query \"KORVEX_WEB_URL\" value from the registry. (0x%x)", result);
  msiu::ClearProperty(u"KORVEX_WEB_URL");
}

MSIU_CUSTOM_ACTION(SchedMonitorSvcStart) {
  msiu::MsiHandle view;
  msiu::OpenExecuteView(u"SELECT * FROM `ServiceControl`", view);
  msiu::DBRecord row(7);
  row.Skip(1)
      .AppendString(u"StartMonitorSvcAfterUpdate")
      .AppendString(u"TessolinKorvexService")
      .AppendInt(1)  // start during installation
      .Skip(1)       // no arguments
      .AppendInt(0)  // do not wait for it
      .AppendString(u"CtlMonitorService");
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Adding row to the ServiceControl table: %s",
                  row.ToString());
  msiu::ModifyView(view.Get(), kInsertTemporary, row);
}
