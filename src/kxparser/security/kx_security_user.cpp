/*
 * Fills a user from one XML element, required children first and the optional custom parameters
 * last. Reading stops at the first child that leaves the helper in error, so after a false return
 * the object holds the values read so far beside its earlier ones.
 */
#include "kxparser/security/kx_security_user.h"

#include "kxparser/security/kx_security_xml.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

bool kx_security_user::setCustomParameter(const std::string& name, const std::string& value) {
  m_customParameters[name] = value;
  return true;
}

bool kx_security_user::loadFromXml(kx_XMLHelper& helper, const kx_XMLElement& element) {
  kx_XMLElement value = helper.getChildElement(element, "kxs:userName");
  // The state is tested before each member is assigned, so a failed child leaves its member as it
  // was. In a new object a failure at kxs:accountEnabled leaves the account disabled.
  if (!helper.isOk()) return false;
  m_userName = helper.getText(value);
  value = helper.getChildElement(element, "kxs:userID");
  if (!helper.isOk()) return false;
  m_userID = helper.getTextInt(value);
  value = helper.getChildElement(element, "kxs:fullName");
  if (!helper.isOk()) return false;
  m_fullName = helper.getText(value);
  value = helper.getChildElement(element, "kxs:encryptedPassword");
  if (!helper.isOk()) return false;
  m_encryptedPassword = helper.getText(value);
  value = helper.getChildElement(element, "kxs:passwordExpiry");
  if (!helper.isOk()) return false;
  m_passwordExpiry = helper.getTextInt64(value);
  value = helper.getChildElement(element, "kxs:emailAddress");
  if (!helper.isOk()) return false;
  m_emailAddress = helper.getText(value);
  value = helper.getChildElement(element, "kxs:accountEnabled");
  if (!helper.isOk()) return false;
  m_accountEnabled = helper.getTextBool(value);
  value = helper.getChildElement(element, "kxs:userType");
  if (!helper.isOk()) return false;
  m_userType = helper.getTextInt(value);

  // An absent block is no error, so its presence is asked before it is fetched.
  if (helper.hasChildElement(element, "kxs:custom_parameters")) {
    kx_security_xml::readCustomParameters(helper,
                                          helper.getChildElement(element, "kxs:custom_parameters"),
                                          [this](const std::string& name, const std::string& text) {
                                            // Parameters are added to those already held; a name
                                            // that comes again takes the later value.
                                            setCustomParameter(name, text);
                                          });
  }
  return helper.isOk();
}

}  // namespace tessolin
