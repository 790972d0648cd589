/*
 * Reads the options file over a set of defaults. The constructor sets the defaults and calls
 * load(), which opens the file, finds its options element and copies the values given there into
 * the members through a table. A failure before that table leaves the members untouched and is
 * remembered in m_loadFailed.
 */
#include "kxparser/security/kx_security_options.h"

#include <array>
#include <utility>
#include <variant>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/security/kx_security_files.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {
namespace {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

}  // namespace

// These names depend on the installation, so they are set here and not in the class.
kx_security_options::kx_security_options(const kx_security_files& files)
    : m_files(files), m_fileName(files.optionsFile()), m_logFileName(files.defaultLogFile()) {
  load();
}

bool kx_security_options::load() {
  // Cleared first, so that a later successful load withdraws an earlier failure.
  m_loadFailed = false;
  // On a first load security reads as off both without a file and with an unreadable one; only the
  // latter sets m_loadFailed, which lets callers tell them apart.
  if (!kx_filesystem::exists(m_fileName)) return true;

  kx_XMLHelper helper(this, true);
  const std::string location = m_files.schemaLocation();
  if (!helper.loadFile(m_fileName.c_str(), location.c_str())) {
    addMessage(kx_security_files::kFailedToLoadSecurity);
    m_loadFailed = true;
    return false;
  }
  const kx_XMLElement root = helper.getRootElement();
  const kx_XMLElement options = helper.getChildElement(root, "kxs:options");
  if (!helper.isOk()) {
    addMessage(kx_security_files::kFailedToLoadSecurity);
    m_loadFailed = true;
    return false;
  }

  // Each element the file gives replaces its default; order does not matter.
  using Field = std::variant<bool*, std::int64_t*, int*, std::string*>;
  // The pointer type held beside a name selects the reader below, so a further option of one of
  // these four types needs only a row here.
  const std::array<std::pair<const char*, Field>, 11> fields = {{
      {"kxs:securityEnabled", &m_securityEnabled},
      {"kxs:sessionTimeout", &m_sessionTimeout},
      {"kxs:defaultPasswordExpiryTime", &m_defaultPasswordExpiryTime},
      {"kxs:minimumPasswordLength", &m_minimumPasswordLength},
      {"kxs:useSessionCookies", &m_useSessionCookies},
      {"kxs:verifySessionIPAddress", &m_verifySessionIPAddress},
      {"kxs:logLevel", &m_logLevel},
      {"kxs:logFileName", &m_logFileName},
      {"kxs:orlenzaAppServerURL", &m_orlenzaAppServerURL},
      {"kxs:orlenzaDatabaseName", &m_orlenzaDatabaseName},
      {"kxs:orlenzaOracleServerName", &m_orlenzaOracleServerName},
  }};
  for (const auto& [name, field] : fields) {
    // A file giving only a sessionTimeout of 600 changes 21600 to 600 and leaves the other values
    // alone.
    if (!helper.hasChildElement(options, name)) continue;
    const kx_XMLElement element = helper.getChildElement(options, name);
    // get_if yields a pointer to the stored pointer, hence the double dereference.
    if (auto* flag = std::get_if<bool*>(&field)) {
      **flag = helper.getTextBool(element);
    } else if (auto* wide = std::get_if<std::int64_t*>(&field)) {
      **wide = helper.getTextInt64(element);
    } else if (auto* number = std::get_if<int*>(&field)) {
      **number = helper.getTextInt(element);
    } else if (auto* text = std::get_if<std::string*>(&field)) {
      **text = helper.getText(element);
    }
  }
  return true;
}

}  // namespace tessolin
