// GetIISVersion, GetIISDefaultWebSite and GetDNSComputerName: facts about
// this computer published as properties for the product's IIS actions.
#include <array>
#include <cstdint>

#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/dns_computer_name.h"
#include "installer/msi_support/iis_paths.h"
#include "installer/msi_support/iis_site_comment.h"
#include "installer/msi_support/msi_session.h"
#include "platform/registry_file.h"

namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

constexpr std::u16string_view kInetStpKey = u"SOFTWARE\\Microsoft\\InetStp";
// Below this version IIS has only its metabase, no administration interface.
constexpr int kFirstIISWithAdminInterface = 700;

// A REG_DWORD value of the open key; another type is ERROR_INVALID_DATA.
unsigned ReadDword(session::HKEY key, std::u16string_view name, std::uint32_t& value) {
  std::array<std::uint8_t, 4> data{};
  std::uint32_t type = 0;
  // Goes in as the buffer's capacity and comes back as the number of bytes stored, which is why it
  // is compared again after the read.
  std::uint32_t size = data.size();
  const unsigned result =
      session::regGetValue(key, name, korvex::platform::RRF_RT_REG_DWORD, type, data.data(), size);
  if (result != win32::ERROR_SUCCESS) return result;
  if (type != korvex::platform::REG_DWORD || size != data.size()) return win32::ERROR_INVALID_DATA;
  // Puts the bytes together with the lowest first, so 0A 00 00 00 gives 10. The top byte is cast
  // before the shift because a byte promotes to int, and shifting it by 24 could reach the sign
  // bit.
  value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  return win32::ERROR_SUCCESS;
}

// Reads from the 64-bit registry view, so a 32-bit process is not redirected to its own copy of
// the key. The caller must check the result before using version, which is assigned even when a
// value could not be read.
unsigned ReadIISVersion(std::uint32_t& version) {
  session::HKEY key = 0;
  unsigned result =
      session::regOpenKey(session::HKEY_LOCAL_MACHINE, kInetStpKey, session::KEY_WOW64_64KEY, key);
  if (result != win32::ERROR_SUCCESS) return result;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  result = ReadDword(key, u"MajorVersion", major);
  // Read only if the major version was, so the first error is the one returned. The key is closed
  // below in either case.
  if (result == win32::ERROR_SUCCESS) result = ReadDword(key, u"MinorVersion", minor);
  session::regCloseKey(key);
  // Packs both numbers into one that can be compared: 8.5 gives 805 and 10.0 gives 1000. The order
  // holds as long as the minor version stays below 100.
  version = major * 100 + minor;
  return result;
}

}  // namespace

// IIS missing or damaged is a fact to publish (by leaving IISVersion
// unset), not a failure.
MSIU_CUSTOM_ACTION(GetIISVersion) {
  std::uint32_t version = 0;
  if (const unsigned result = ReadIISVersion(version); result != win32::ERROR_SUCCESS) {
    msiu::LogFormat(session::INSTALLMESSAGE_INFO,
                    u"Failed to query \"InetStp\" key - assuming IIS not present. (0x%x)", result);
    return;
  }
  msiu::SetIntProperty(u"IISVersion", static_cast<int>(version));
}

MSIU_CUSTOM_ACTION(GetIISDefaultWebSite) {
  // The package names the property that receives the answer, so the output name is itself an
  // input.
  const std::u16string target = msiu::GetProperty(u"GetIISDefaultWebSite_TargetProperty", true);
  // GetIISVersion publishes this property, so it has to run earlier in the sequence.
  const int version = msiu::GetIntProperty(u"IISVersion", true);
  std::u16string name;
  // Version 6.0 is 600 and takes the metabase lookup of site 1, while 7.0 is 700 and takes the
  // fixed name without asking IIS.
  if (version < kFirstIISWithAdminInterface) {
    try {
      name = msiu::GetIISSiteServerComment(msiu::GetIISSitePath(u"1", u"localhost"));
    } catch (const msiu::MSIError& error) {
      // A failed lookup is reported but does not stop the action: name stays empty, and the target
      // property is still written with it.
      msiu::ReportMSIError(error, session::INSTALLMESSAGE_INFO);
    }
  } else {
    name = u"Default Web Site";
  }
  msiu::SetProperty(target, name);
}

// Each name is looked up and stored before the next, so a lookup that throws leaves the properties
// after it untouched.
MSIU_CUSTOM_ACTION(GetDNSComputerName) {
  msiu::SetProperty(u"DNSComputerName", msiu::GetDnsComputerName(msiu::ComputerNameDnsHostname));
  msiu::SetProperty(u"DNSComputerNameFQ", msiu::GetDnsComputerName(msiu::ComputerNameDnsFullyQualified));
  msiu::SetProperty(u"DNSDomainName", msiu::GetDnsComputerName(msiu::ComputerNameDnsDomain));
}
