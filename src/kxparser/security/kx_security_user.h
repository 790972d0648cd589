// One user of the security configuration (a kxs:user_data element of
// config/user.xml): id, names, the stored form of the password, expiry,
// e-mail address, whether the account is enabled, the user type and custom
// parameters. User types: 0 the user of a session with security off, 1 a
// normal user, 2 an Orlenza server user, 3 and 4 identified by the client
// computer, 5 by the browser's user-agent text, 6 by the web server's login.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "xml_utils/kx_XmlWriter.h"

namespace kxparser_internal {
class kx_XMLHelper;
}

namespace tessolin {

class kx_security_user {
 public:
  kx_security_user() = default;

  int getID() const { return m_userID; }
  const std::string& getName() const { return m_userName; }
  const std::string& getFullName() const { return m_fullName; }
  // The stored form of the password, kept as the file gives it. A secret:
  // never log or show it.
  const std::string& getEncryptedPassword() const { return m_encryptedPassword; }
  std::int64_t getPasswordExpiry() const { return m_passwordExpiry; }
  const std::string& getEmailAddress() const { return m_emailAddress; }
  bool isAccountEnabled() const { return m_accountEnabled; }
  int getUserType() const { return m_userType; }
  const std::map<std::string, std::string>& getCustomParameters() const {
    return m_customParameters;
  }

  // Inserts, or replaces the value of an existing name.
  bool setCustomParameter(const std::string& name, const std::string& value);

  // Reads a kxs:user_data element; every value but the custom parameters is
  // required. Returns the document's state.
  bool loadFromXml(kxparser_internal::kx_XMLHelper& helper,
                   const kxparser_internal::kx_XMLElement& element);

 private:
  int m_userID = -1;
  std::string m_userName;
  std::string m_fullName;
  std::string m_encryptedPassword;
  std::int64_t m_passwordExpiry = 1;
  std::string m_emailAddress;
  bool m_accountEnabled = false;
  int m_userType = 1;
  std::map<std::string, std::string> m_customParameters;
};

}  // namespace tessolin
