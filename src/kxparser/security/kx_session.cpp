// Session values, the session file and the rights questions. The
// identification that fills a new session is in kx_session_identification.cpp.
#include "kxparser/security/kx_session.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <utility>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_md5.h"
#include "kxparser/security/kx_security.h"
#include "kxparser/security/kx_security_xml.h"
#include "platform/file_replacement.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {
namespace {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

// Message numbers in hexadecimal; 0x1104 is 4356 in decimal, the form to search for where messages
// are listed in decimal.
constexpr int kCannotSaveSession = 0x1104;
constexpr int kInvalidSessionSave = 0x1109;
constexpr int kCannotSaveInSessionType = 0x110A;
constexpr int kCannotLoadSession = 0x111A;

// The session values and their elements, in the order the file holds them.
struct SessionValueElement {
  const char* key;
  const char* element;
};

// This table drives loading, saving and the set of system keys. A value without an entry here is
// neither read nor written as an element of its own, and its key counts as a custom parameter.
constexpr std::array<SessionValueElement, 10> kValueElements = {{
    {kx_session::kEmailAddress, "kxs:emailAddress"},
    {kx_session::kFullUserName, "kxs:fullUserName"},
    {kx_session::kIPAddress, "kxs:ipAddress"},
    {kx_session::kLastAccessed, "kxs:lastAccessed"},
    {kx_session::kSecurityEnabled, "kxs:securityEnabled"},
    {kx_session::kTimeout, "kxs:timeout"},
    {kx_session::kUserID, "kxs:userID"},
    {kx_session::kUserName, "kxs:userName"},
    {kx_session::kUserType, "kxs:userType"},
    {kx_session::kVerifyIPAddress, "kxs:verifyAddress"},
}};

constexpr std::size_t kLogDigestLength = 12;

}  // namespace

kx_session::kx_session(const std::string& sessionID)
    : kx_session(sessionID, kx_session_environment::fromProcess()) {}

kx_session::kx_session(const std::string& sessionID, kx_session_environment environment)
    : m_environment(std::move(environment)) {
  // Must come before loadSession: the value methods choose between the system and the custom map
  // by this set, and with an empty set every key would go to the custom map.
  fillSystemKeys();
  loadSession(sessionID);
}

void kx_session::fillSystemKeys() {
  for (const SessionValueElement& value : kValueElements) m_systemKeys.insert(value.key);
  // Added by hand because the tasks have a block of their own in the file and no entry in the
  // table.
  m_systemKeys.insert(kPermittedTasks);
}

// ------------------------------------------------------------------ values

bool kx_session::getValue(const std::string& key, std::string& value) const {
  // The key alone decides which map is searched. A custom parameter in the file that bears the
  // name of a system key is therefore not returned in place of the system value.
  const auto& values = m_systemKeys.contains(key) ? m_systemValues : m_customParameters;
  const auto found = values.find(key);
  if (found == values.end()) {
    value.clear();
    return false;
  }
  value = found->second;
  return true;
}

bool kx_session::getBool(const std::string& key, bool& value) const {
  std::string text;
  const bool present = getValue(key, text);
  // Only the exact text "true" counts; "TRUE" and "1" read as false. The return value tells
  // whether the key was there, not what it holds.
  value = present && text == "true";
  return present;
}

bool kx_session::getInt(const std::string& key, int& value) const {
  std::string text;
  value = 0;
  if (!getValue(key, text)) return false;
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(start, &end, 10);
  // Leading digits are enough: "12abc" gives 12. Text without a number, or one outside the int
  // range such as "3000000000", leaves 0, and the method still returns true because the key is
  // present.
  if (end != start && errno == 0 && number >= INT_MIN && number <= INT_MAX) {
    value = static_cast<int>(number);
  }
  return true;
}

bool kx_session::getInt64(const std::string& key, std::int64_t& value) const {
  std::string text;
  value = 0;
  if (!getValue(key, text)) return false;
  std::istringstream in(text);
  std::int64_t number = 0;
  // Unlike getInt, a present value that does not parse or does not fit gives false, with value
  // left at 0.
  if (!(in >> number)) return false;
  value = number;
  return true;
}

int kx_session::getUserID() const {
  int id = -1;
  return getInt(kUserID, id) ? id : -1;
}

int kx_session::getUserType() const {
  int type = 1;
  return getInt(kUserType, type) ? type : 1;
}

std::string kx_session::getFullUserName() const {
  std::string name;
  getValue(kFullUserName, name);
  return name;
}

std::string kx_session::getShownUserName() const {
  std::string name = getFullUserName();
  if (name.empty()) getValue(kUserName, name);
  // Falls back from the full name to the user name and then to the id, as in "user 7".
  return name.empty() ? "user " + std::to_string(getUserID()) : name;
}

std::string kx_session::getIPAddress() const {
  std::string address;
  getValue(kIPAddress, address);
  return address;
}

bool kx_session::isSecurityEnabled() const {
  // A session file cannot switch off what the installation switched on.
  if (m_optionsSecurityEnabled) return true;
  std::string text;
  // A session without the value counts as secured; a stored text other than "true" counts as off.
  if (!getValue(kSecurityEnabled, text)) return true;
  return text == "true";
}

std::int64_t kx_session::getLastAccessed() const {
  std::int64_t lastAccessed = 0;
  getInt64(kLastAccessed, lastAccessed);
  if (sessionFileExists(m_sessionID)) {
    // The later of the stored time and the file's modification time wins, so rewriting the session
    // file counts as an access even when the stored value is old.
    const std::int64_t modified = kx_filesystem::lastModified(sessionFilePath(), nullptr);
    if (modified > lastAccessed) lastAccessed = modified;
  }
  return lastAccessed;
}

bool kx_session::isTimedOut() const {
  std::int64_t timeout = 0;
  getInt64(kTimeout, timeout);
  // A missing, unreadable, zero or negative timeout means that the session does not expire.
  // Otherwise, with a last access at 1000 and a timeout of 600, it is still valid at 1600 and
  // timed out at 1601.
  if (timeout <= 0) return false;
  return getLastAccessed() + timeout < static_cast<std::int64_t>(std::time(nullptr));
}

bool kx_session::setValue(const std::string& key, const std::string& value) {
  if (!isOk()) {
    addMessage(kInvalidSessionSave);
    return false;
  }
  if (!m_canSaveParameters) {
    addMessage(kCannotSaveInSessionType);
    return false;
  }
  removeValue(key);
  storeValue(key, value);
  // The value is already changed in memory here, so a failed save does not bring the old one back.
  // For a session that is not persistent the call returns true without writing.
  return saveSessionFile(nullptr);
}

bool kx_session::setBool(const std::string& key, bool value) {
  return setValue(key, value ? "true" : "false");
}

bool kx_session::setInt(const std::string& key, int value) {
  return setValue(key, std::to_string(value));
}

bool kx_session::setInt64(const std::string& key, std::int64_t value) {
  return setValue(key, std::to_string(value));
}

bool kx_session::removeValue(const std::string& key) {
  auto& values = m_systemKeys.contains(key) ? m_systemValues : m_customParameters;
  return values.erase(key) > 0;
}

void kx_session::storeValue(const std::string& key, const std::string& value) {
  auto& values = m_systemKeys.contains(key) ? m_systemValues : m_customParameters;
  values[key] = value;
}

// ----------------------------------------------------------- session file

bool kx_session::loadSessionFile(const kx_security* security) {
  // Values from an earlier load must not survive, since elements absent from the file are simply
  // skipped below.
  m_systemValues.clear();
  m_customParameters.clear();
  bool loaded = false;
  {
    kx_XMLHelper helper(this, true);
    const std::string path = sessionFilePath();
    const std::string location = m_environment.files.schemaLocation();
    if (isUsableSessionID(m_sessionID) && helper.loadFile(path.c_str(), location.c_str())) {
      const kx_XMLElement root = helper.getRootElement();
      const kx_XMLElement data = helper.getChildElement(root, "kxs:session_data");
      if (helper.isOk()) {
        for (const SessionValueElement& value : kValueElements) {
          if (!helper.hasChildElement(data, value.element)) continue;
          m_systemValues[value.key] = helper.getText(helper.getChildElement(data, value.element));
        }
        const kx_XMLElement parameters = helper.getChildElement(data, "kxs:custom_parameters");
        if (!parameters.isNull()) {
          kx_security_xml::readCustomParameters(
              helper, parameters, [this](const std::string& name, const std::string& text) {
                m_customParameters[name] = text;
              });
        }
        const kx_XMLElement tasks = helper.getChildElement(data, "kxs:permitted_tasks");
        if (!tasks.isNull()) {
          // Marks the task block as present, so that getValue finds the key; the tasks themselves
          // are kept in m_permittedTasks.
          m_systemValues[kPermittedTasks] = "";
          // The only place that sets loaded: a file without a kxs:permitted_tasks element does not
          // count as a session, even if its values were read.
          loaded = m_permittedTasks.loadFromXml(security, helper, tasks) && helper.isOk();
        }
      }
    }
  }
  if (loaded) return true;
  // The general message is added only when no other is there, so that a more exact one stands
  // alone. It names the session by logName, not by its id.
  if (count() == 0) addMessage(kCannotLoadSession, logName(m_sessionID).c_str());
  return false;
}

bool kx_session::saveSessionFile(const kx_security* security) {
  if (!isOk()) return false;
  // Nothing to write is a success here, which lets setValue work on sessions that live only in
  // memory.
  if (!m_isPersistent || !m_canSaveParameters) return true;

  bool saved = false;
  {
    kx_XMLHelper helper(this, false);
    const kx_XMLElement root = helper.createDocumentNS(
        "security_session", kx_security_files::kNamespaceUri, kx_security_files::kPrefix,
        kx_security_files::kSchemaLocation, "1", "1");
    const kx_XMLElement data = helper.createChildElement(root, "kxs:session_data");
    for (const SessionValueElement& value : kValueElements) {
      const auto found = m_systemValues.find(value.key);
      // Empty values are left out, so after the next load such a key is absent rather than empty.
      if (found == m_systemValues.end() || found->second.empty()) continue;
      helper.setText(helper.createChildElement(data, value.element), found->second.c_str());
    }
    kx_security_xml::writeCustomParameters(helper, data, m_customParameters);
    const kx_XMLElement tasks = helper.createChildElement(data, "kxs:permitted_tasks");
    std::string text;
    if (!root.isNull() && m_permittedTasks.saveToXml(security, helper, tasks) &&
        helper.toText("session", text).empty() && helper.isOk()) {
      // Owner-only and renamed into place: a reader never sees half a session.
      saved = isUsableSessionID(m_sessionID) &&
              korvex::platform::replaceFileWith(sessionFilePath(), text);
    }
  }
  if (!saved) {
    addMessage(kCannotSaveSession, logName(m_sessionID).c_str());
    return false;
  }
  return isOk();
}

// ------------------------------------------------------------------ rights

bool kx_session::hasEveryRight() const {
  if (!isSecurityEnabled()) return true;
  // Both conditions are needed: the command line user's id in a session gives no extra rights
  // unless the process is also a command line run.
  return m_isCommandLineRun && getUserID() == kCommandLineUserID;
}

bool kx_session::isPermittedTask(int taskId) const {
  return hasEveryRight() || m_permittedTasks.isTaskPermitted(taskId);
}

bool kx_session::isDatabasePermitted(const std::string& databaseName) const {
  return hasEveryRight() || m_permittedTasks.isDatabasePermitted(databaseName);
}

bool kx_session::isPermittedTaskValue(int taskId, const std::string& value) const {
  return hasEveryRight() || m_permittedTasks.isTextValuePermitted(taskId, value);
}

bool kx_session::isPermittedTaskValueIgnoringCase(int taskId, const std::string& value) const {
  if (hasEveryRight()) return true;
  const auto lower = [](std::string text) {
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // may hold for bytes from 0x80 up. Both sides are lowered, so a listed "https" accepts
    // "HTTPS".
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const kx_security_task task = m_permittedTasks.getTaskFromID(taskId);
  // The id -1 marks the empty task that getTaskFromID returns for an unknown id.
  if (task.getID() == -1) return false;
  const std::string wanted = lower(value);
  for (const std::string& listed : task.getTextValues()) {
    if (lower(listed) == wanted) return true;
  }
  return false;
}

// ---------------------------------------------------- sessions made up here

bool kx_session::createCommandLineSession() {
  m_sessionID = kCommandLineSessionID;
  // With a file already there, only the session id is set; the values below are not filled in.
  if (sessionFileExists(m_sessionID)) return true;
  m_isPersistent = false;
  const std::array<std::pair<const char*, const char*>, 10> values = {{
      {kUserID, "3"},
      {kUserName, "Commandline"},
      {kFullUserName, "Commandline application"},
      {kEmailAddress, "no_email_address"},
      {kSecurityEnabled, "true"},
      {kLastAccessed, "0"},
      {kTimeout, "0"},
      {kUserType, "1"},
      {kIPAddress, "UNKNOWN"},
      {kVerifyIPAddress, "false"},
  }};
  for (const auto& [key, value] : values) storeValue(key, value);
  // Has to be set before the save, which otherwise returns true without creating the file.
  m_isPersistent = true;
  return saveSessionFile(nullptr);
}

void kx_session::createSecurityDisabledSession() {
  m_sessionID = kSecurityDisabledSessionID;
  // Keeps saveSessionFile from writing this session to disk. Its kSecurityEnabled value of "false"
  // makes hasEveryRight true, unless the installation's options have security on.
  m_isPersistent = false;
  const std::array<std::pair<const char*, const char*>, 10> values = {{
      {kUserID, "0"},
      {kUserName, "security_disabled"},
      {kFullUserName, "security_disabled"},
      {kEmailAddress, "anonymous@localhost"},
      {kSecurityEnabled, "false"},
      {kLastAccessed, "0"},
      {kTimeout, "0"},
      {kUserType, "0"},
      {kIPAddress, "UNKNOWN"},
      {kVerifyIPAddress, "false"},
  }};
  for (const auto& [key, value] : values) storeValue(key, value);
}

// ------------------------------------------------------------------- texts

bool kx_session::isUsableSessionID(const std::string& sessionID) {
  // The id becomes part of a file path. Refusing a leading dot rules out "." and "..", and
  // refusing separators below rules out "a/../b".
  if (sessionID.empty() || sessionID.front() == '.') return false;
  for (const char c : sessionID) {
    // As a signed char, a byte such as 0xE9 would be negative and fall under the 0x20 test; as
    // unsigned it passes, and only control characters are refused.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool kx_session::isSpecialSessionID(const std::string& sessionID) {
  return sessionID == kSecurityDisabledSessionID || sessionID == kGuestSessionID ||
         sessionID == kCommandLineSessionID;
}

std::string kx_session::logName(const std::string& sessionID) {
  // The special ids are fixed names, so they are shown as they are; an empty id has nothing to
  // hide.
  if (sessionID.empty() || isSpecialSessionID(sessionID)) return sessionID;
  const std::string digest =
      kx_md5::digestText(sessionID.data(), static_cast<std::uint32_t>(sessionID.size()), true);
  // The same id gives the same short digest, so log entries of one session can be matched without
  // showing its id.
  return "sid:" + digest.substr(0, kLogDigestLength);
}

}  // namespace tessolin
