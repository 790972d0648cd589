/*
 * Fetches all of the computer's DNS names in one call and gives back the one the format number
 * selects, as UTF-16.
 */
#include "installer/msi_support/dns_computer_name.h"

#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/dns_names.h"

namespace msiu {

namespace win32 = korvex::platform::win32;

std::u16string GetDnsComputerName(int format) {
  korvex::platform::DnsComputerNames names;
  // The lookup comes before the format is checked, so where it fails even an unknown format
  // reports the system's error, not E_INVALIDARG.
  if (const int error = korvex::platform::dnsComputerNames(names); error != 0)
    ThrowMSIError(HResultFromWin32(win32::win32FromErrno(error)), u"GetComputerNameEx(%d) failed", format);
  switch (format) {
    case ComputerNameDnsHostname:
      return WIDE_CHAR_PAL::fromUtf8(names.host);
    case ComputerNameDnsDomain:
      return WIDE_CHAR_PAL::fromUtf8(names.domain);
    case ComputerNameDnsFullyQualified:
      return WIDE_CHAR_PAL::fromUtf8(names.fullyQualified);
    default:
      ThrowMSIError(win32::E_INVALIDARG, u"GetComputerNameEx(%d) failed", format);
  }
}

}  // namespace msiu
