/*
 * Builds the description of a run from the process's CGI variables and answers the two system
 * questions a session asks, host name and file time, through a replaceable hook or, when that is
 * empty, the system.
 */
#include "kxparser/security/kx_session_environment.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/host_names.h"

namespace tessolin {
namespace {

std::optional<std::string> variable(const char* name) {
  // An unset variable gives none but an empty one gives an empty string, so an empty REMOTE_ADDR
  // still counts as a web request.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> kx_session_environment::hostNameOf(const std::string& address) const {
  if (reverseLookup) return reverseLookup(address);
  return korvex::platform::hostNameOfIPv4(address);
}

int kx_session_environment::touch(const std::string& path) const {
  if (touchFile) return touchFile(path);
  std::error_code ec;
  // With the error code overload a failure is returned, not thrown.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ec);
  return ec ? ec.value() : 0;
}

kx_session_environment kx_session_environment::fromProcess(const kx_security_files& files) {
  kx_session_environment environment;
  environment.files = files;
  environment.remoteAddr = variable("REMOTE_ADDR");
  environment.httpCookie = variable("HTTP_COOKIE");
  environment.remoteUser = variable("REMOTE_USER");
  environment.httpUserAgent = variable("HTTP_USER_AGENT");
  return environment;
}

}  // namespace tessolin
