// Actions of the test action library that run the installer library's
// programs, process and network operations on the real system, as the
// product's actions do; their results go to properties, which msi-host
// prints at the end of its log.
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/network_utils.h"
#include "installer/msi_support/process_utils.h"
#include "pal/pal_code_cvt_utf8.h"

namespace {

std::u16string decimal(std::uint64_t value) { return WIDE_CHAR_PAL::fromUtf8(std::to_string(value)); }

}  // namespace

// COMMAND into OUTPUT, then, when set, HANG_COMMAND appended to it with a
// limit of TIME_LIMIT milliseconds.
MSIU_CUSTOM_ACTION(RunToolCommands) {
  const std::u16string output = msiu::GetProperty(u"OUTPUT", true);
  msiu::SetProperty(u"EXIT_CODE", decimal(msiu::RunCommand(msiu::GetProperty(u"COMMAND", true), output,
                                                           false, msiu::INFINITE, u"")));
  if (msiu::IsPropertySet(u"HANG_COMMAND")) {
    const auto limit = static_cast<std::uint32_t>(msiu::GetIntProperty(u"TIME_LIMIT", true));
    msiu::RunCommand(msiu::GetProperty(u"HANG_COMMAND", true), output, true, limit, u"");
  }
}

// The web server at WEB_SERVER (host:port): whether its address is ours,
// and whether it answers.
MSIU_CUSTOM_ACTION(CheckWebServer) {
  std::u16string host;
  std::uint16_t port = 0;
  msiu::ParseHostAndPort(msiu::GetProperty(u"WEB_SERVER", true), host, true, port, true, 0);
  msiu::SetProperty(u"WEB_SERVER_LOCAL", msiu::IsLocalAddress(host) ? u"1" : u"0");
  msiu::ProbeHttpServer(host, port, false);
  msiu::SetProperty(u"WEB_SERVER_ANSWERS", u"1");
}

// The full path of the running program named PROCESS_NAME.
MSIU_CUSTOM_ACTION(FindServerProcess) {
  std::u16string path;
  msiu::GetProcessExeFullPath(msiu::GetProperty(u"PROCESS_NAME", true), path);
  msiu::SetProperty(u"PROCESS_PATH", path);
}

// The number in its CustomActionData, as a deferred entry gives back an
// HRESULT or another code of its own.
MSIU_CUSTOM_ACTION_RESULT(ReturnCodeDeferred) {
  return static_cast<unsigned>(
      std::stoul(WIDE_CHAR_PAL::toUtf8(msiu::GetProperty(u"CustomActionData", false))));
}
