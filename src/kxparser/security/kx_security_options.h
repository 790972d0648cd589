// The security options of an installation (config/security_options.xml):
// whether security is on, the session idle time, password rules, the
// security log's file and level, and where the Orlenza application server
// is. The defaults stand for every value the file does not give, and all of
// them when there is no file, which means security off.
#pragma once

#include <cstdint>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "kxparser/security/kx_security_files.h"

namespace tessolin {

class kx_security_options : public kx_errs {
 public:
  static constexpr std::int64_t kDefaultSessionTimeout = 21600;
  static constexpr std::int64_t kDefaultPasswordExpiryTime = 365;
  static constexpr int kDefaultMinimumPasswordLength = 5;
  static constexpr int kDefaultLogLevel = 3;
  static constexpr const char* kDefaultOrlenzaAppServerURL = "http://localhost:8080/quenrik";
  static constexpr const char* kDefaultOrlenzaName = "orlenza";

  // Sets the defaults, then reads the file.
  explicit kx_security_options(const kx_security_files& files = kx_security_files());

  // True when the file is absent or was read; false (message 4108, the
  // defaults standing) when it exists but cannot be read.
  bool load();
  // Whether the last load met a file it could not read. Such a file says
  // nothing about security, so sessions must not run as if it were off.
  bool loadFailed() const { return m_loadFailed; }

  const std::string& getFileName() const { return m_fileName; }
  bool isSecurityEnabled() const { return m_securityEnabled; }
  std::int64_t getSessionTimeout() const { return m_sessionTimeout; }
  std::int64_t getDefaultPasswordExpiryTime() const { return m_defaultPasswordExpiryTime; }
  int getMinimumPasswordLength() const { return m_minimumPasswordLength; }
  bool isUseSessionCookies() const { return m_useSessionCookies; }
  bool isVerifySessionIPAddress() const { return m_verifySessionIPAddress; }
  int getLogLevel() const { return m_logLevel; }
  // As the file gives it; kx_security_files::resolve makes it a path.
  const std::string& getLogFileName() const { return m_logFileName; }
  const std::string& getOrlenzaAppServerURL() const { return m_orlenzaAppServerURL; }
  const std::string& getOrlenzaDatabaseName() const { return m_orlenzaDatabaseName; }
  const std::string& getOrlenzaOracleServerName() const { return m_orlenzaOracleServerName; }

 private:
  kx_security_files m_files;
  std::string m_fileName;
  bool m_securityEnabled = false;
  std::int64_t m_sessionTimeout = kDefaultSessionTimeout;
  std::int64_t m_defaultPasswordExpiryTime = kDefaultPasswordExpiryTime;
  int m_minimumPasswordLength = kDefaultMinimumPasswordLength;
  bool m_useSessionCookies = false;
  bool m_verifySessionIPAddress = false;
  int m_logLevel = kDefaultLogLevel;
  std::string m_logFileName;
  std::string m_orlenzaAppServerURL = kDefaultOrlenzaAppServerURL;
  std::string m_orlenzaDatabaseName = kDefaultOrlenzaName;
  std::string m_orlenzaOracleServerName = kDefaultOrlenzaName;
  bool m_loadFailed = false;
};

}  // namespace tessolin
