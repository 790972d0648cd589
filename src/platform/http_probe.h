// Asks whether a web server answers at a host and port: one HEAD request for
// "/" over HTTP or HTTPS, with the user agent given, never through a proxy
// (whatever http_proxy says), following no redirect. Any answer, whatever
// its status, counts. The probe sends nothing of value and reads nothing
// but the status, so a secure probe does not check the server's
// certificate. It waits up to 60 seconds to connect and 30 more for the
// answer, the waits Windows' own web client uses by default.
//
// Failures carry the Windows Internet codes the installer reports
// (platform/win32_errors.def): 12005 a host that can't form a web address,
// 12007 a name that does not resolve, 12029 no connection, 12002 no answer
// in time, 12157 no secure channel, 12030 or 12152 a broken answer.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::platform {

struct HttpProbeResult {
  enum class Stage { kNone, kRequest, kSend };
  Stage failedStage = Stage::kNone;  // kRequest: the address could not be formed
  int code = 0;                      // 0 when the server answered
};

// host: a name or an address literal (an IPv6 one with or without brackets).
HttpProbeResult probeHttpServer(const std::string& host, std::uint16_t port, bool secure,
                                const std::string& userAgent);

}  // namespace korvex::platform
