/*
 * Reads a service's start type and reports whether it may start, with a Win32 code for the reason.
 */
#include "installer/msi_support/service_utils.h"

#include "installer/msi_support/custom_action.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr std::uint32_t kServiceDisabled = 4;  // SERVICE_DISABLED

}  // namespace

bool IsServiceEnabled(std::u16string_view service, std::uint32_t* error) {
  // Starts as the disabled answer, so a service with that start type needs no branch of its own
  // below.
  std::uint32_t result = win32::ERROR_SERVICE_DISABLED;
  std::uint32_t startType = 0;
  const unsigned code = session::queryServiceStartType(service, startType);
  bool enabled = false;
  if (code != win32::ERROR_SUCCESS) {
    LogFormat(session::INSTALLMESSAGE_INFO,
              u"Failed to get configuration for service \"%s\" from the SCM. (0x%x)", service, code);
    result = code;
  } else if (startType != kServiceDisabled) {
    result = win32::ERROR_SUCCESS;
    enabled = true;
  }
  // Written on every path, success included, unless the caller passed null.
  if (error != nullptr) *error = result;
  return enabled;
}

}  // namespace msiu
