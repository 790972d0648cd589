// What a session learns about the run it belongs to: the installation's
// files, and the CGI variables that identify a web request and its client
// (REMOTE_ADDR, HTTP_COOKIE, REMOTE_USER, HTTP_USER_AGENT). A run without
// REMOTE_ADDR is a command-line run. fromProcess reads the process's
// environment; tests and tools describe a run of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kxparser/security/kx_security_files.h"

namespace tessolin {

struct kx_session_environment {
  kx_security_files files;
  std::optional<std::string> remoteAddr;
  std::optional<std::string> httpCookie;
  std::optional<std::string> remoteUser;
  std::optional<std::string> httpUserAgent;
  // The host name of a client address; empty means the system's resolver.
  std::function<std::optional<std::string>(const std::string& address)> reverseLookup;
  // Moves a file's modification time to now; 0 or the errno of the
  // failure. Empty means the system's call.
  std::function<int(const std::string& path)> touchFile;
  // The page of the Orlenza application server that checks a login.
  std::string orlenzaLoginCheckPage = "korvex_login_check";

  bool isCgiRequest() const { return remoteAddr.has_value(); }
  std::optional<std::string> hostNameOf(const std::string& address) const;
  int touch(const std::string& path) const;

  static kx_session_environment fromProcess(const kx_security_files& files = kx_security_files());
};

}  // namespace tessolin
