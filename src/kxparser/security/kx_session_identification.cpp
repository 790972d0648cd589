// Which session a run gets, and the checks that bind a loaded session to its
// client: the address, the Orlenza login, the computer, the user-agent text,
// the web server's login and the idle time.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_findfiles.h"
#include "kxparser/http/kx_connection_settings.h"
#include "kxparser/http/kx_remote_config.h"
#include "kxparser/security/kx_security_files.h"
#include "kxparser/security/kx_security_options.h"
#include "kxparser/security/kx_session.h"

namespace tessolin {
namespace {

// Message numbers in hexadecimal; the header quotes such numbers in decimal, so 0x1105 here is
// 4357 there.
constexpr int kInvalidSessionID = 0x1000;
constexpr int kSessionFileMissing = 0x1103;
constexpr int kSessionTimedOut = 0x1105;
constexpr int kOtherAddress = 0x1106;
constexpr int kNotLoggedIn = 0x1108;
constexpr int kOtherComputer = 0x1111;
constexpr int kOtherWebLogin = 0x1112;
constexpr int kOtherUserAgent = 0x1113;
constexpr int kOrlenzaUnreachable = 0x1115;
constexpr int kOrlenzaRefused = 0x1119;
constexpr int kLastAccessNotStored = 0x111E;
constexpr int kCommandLineInCgi = 0x111F;
constexpr int kOrlenzaReply = 0x1311;
constexpr int kOrlenzaUrl = 0x1313;
constexpr int kOrlenzaOk = 0x1314;
constexpr int kConstructed = 0x1330;
constexpr int kCookieFound = 0x1331;
constexpr int kLoading = 0x1332;

// A session bound to a client carries the client's identity in its id, followed by one of these
// suffixes. The finders below build or match such ids, so a changed suffix orphans the existing
// session files.
constexpr const char* kWebServerAuthSuffix = "_webserverauth";
constexpr const char* kComputerAddressSuffix = "_computeripaddress";
constexpr const char* kComputerNameSuffix = "_computername";
constexpr const char* kAgentStringSuffix = "_agentstring";
constexpr std::size_t kLoggedErrorTextLength = 200;

// The unsigned char parameter matters: toupper is undefined for the negative values a plain char
// may hold.
std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string trimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A text of the Orlenza server's reply, fit for the log: printable bytes
// only, and short.
std::string loggableReplyText(const std::string& text) {
  // Bytes that cannot be printed, line breaks among them, become blanks, so a reply cannot start a
  // new log line. Copying stops at 200 characters.
  std::string clean;
  for (const char c : text) {
    if (clean.size() >= kLoggedErrorTextLength) break;
    clean += std::isprint(static_cast<unsigned char>(c)) ? c : ' ';
  }
  return clean;
}

}  // namespace

// ------------------------------------------------------------ construction

void kx_session::loadSession(const std::string& givenID) {
  // The log file is set before the first message, since everything recorded from here on belongs
  // in the security log. The options come first because they name that log and decide whether
  // security is on.
  const kx_security_options options(m_environment.files);
  setLogFile(m_environment.files.resolve(options.getLogFileName()), options.getLogLevel());
  addMessage(kConstructed, logName(givenID).c_str());
  appendFrom(options);
  m_optionsSecurityEnabled = options.isSecurityEnabled();
  if (options.loadFailed()) {
    // Options that exist but cannot be read say nothing about security: no
    // session is valid until they can be read again.
    record(kx_security_files::kFailedToLoadSecurity,
           messageText(kx_security_files::kFailedToLoadSecurity).c_str(), 1, std::string(), -1,
           __LINE__, __FILE__);
    return;
  }
  const bool isCgi = m_environment.isCgiRequest();

  // An id from the caller is taken or refused, with no search for another one, except that a
  // special id may pass without a file. That case is settled further down, where a missing file
  // clears the id.
  if (!givenID.empty()) {
    if (!isUsableSessionID(givenID)) {
      addMessage(kInvalidSessionID);
      addMessage(kSessionTimedOut);
      return;
    }
    m_sessionID = givenID;
    if (!isSpecialSessionID(givenID) && !sessionFileExists(givenID)) {
      addMessage(kSessionTimedOut);
      return;
    }
  } else {
    // With security off and no id given, the cookie is not even read.
    if (!m_optionsSecurityEnabled) {
      createSecurityDisabledSession();
      return;
    }
    if (m_environment.httpCookie.has_value()) {
      if (const auto cookie = findCookie(*m_environment.httpCookie, kCookieName)) {
        // Decoding comes before the usability check, because an escape can hide a forbidden
        // character: "a%2Fb" passes as it stands but decodes to "a/b", which cannot name a session
        // file.
        const std::string decoded = urlDecode(*cookie);
        addSessionMessage(logName(decoded), -1, kCookieFound, logName(decoded).c_str());
        if (isUsableSessionID(decoded)) {
          m_sessionID = decoded;
        } else {
          // An unusable cookie is reported but does not end the search; the id stays empty and the
          // other sources are still tried.
          addMessage(kInvalidSessionID);
        }
      }
    }
  }

  // Holds for a given id and for one from the cookie alike, and must precede the loading: the
  // command-line session grants every right and belongs to runs without a client.
  if (m_sessionID == kCommandLineSessionID && isCgi) {
    addMessage(kCommandLineInCgi);
    return;
  }
  // A cookie may outlive its session file. Clearing the id lets the run fall back to the sources
  // below instead of failing on the load.
  if (!m_sessionID.empty() && !sessionFileExists(m_sessionID)) m_sessionID.clear();

  if (m_sessionID.empty()) {
    // Reached only with a given special id that has no file, since an empty given id with security
    // off has already returned above.
    if (!m_optionsSecurityEnabled) {
      createSecurityDisabledSession();
      return;
    }
    if (isCgi) {
      // The order is the precedence: web server login, computer, user-agent text, then guest. Each
      // source is asked only while the earlier ones found nothing, so the guest session never
      // hides a more specific one. Without a web server login the id is empty, which
      // sessionFileExists refuses.
      std::string found = getWebServerAuthSessionID();
      if (!sessionFileExists(found)) found.clear();
      if (found.empty()) findComputerSession(*m_environment.remoteAddr, found);
      if (found.empty()) findAgentStringSession(found);
      if (found.empty() && sessionFileExists(kGuestSessionID)) found = kGuestSessionID;
      m_sessionID = found;
    } else {
      createCommandLineSession();
    }
  }
  if (m_sessionID.empty()) {
    addMessage(kNotLoggedIn);
    return;
  }

  addSessionMessage(logName(m_sessionID), -1, kLoading, logName(m_sessionID).c_str());
  if (!loadSessionFile(nullptr)) {
    // The general message is added only when nothing at all was recorded before, so it does not
    // bury a more exact reason.
    if (count() == 0) addMessage(kSessionFileMissing);
    return;
  }
  // Set only after a successful load, and only without a client, because this flag marks the run
  // as the engine's own.
  m_isCommandLineRun = m_sessionID == kCommandLineSessionID && !isCgi;
  checkLoadedSession();
}

// Runs after the values are loaded, since the user type chooses the check. Refusals add a message
// as well as returning false; loadSession ignores the result, so the message is what tells the
// caller.
bool kx_session::checkLoadedSession() {
  const std::string name = logName(m_sessionID);
  const int userId = getUserID();
  const int userType = getUserType();

  std::string verify;
  // Applies only when the session asks for it with exactly "true" and the run has a client
  // address; a command-line run skips it.
  if (getValue(kVerifyIPAddress, verify) && verify == "true" && m_environment.remoteAddr &&
      *m_environment.remoteAddr != getIPAddress()) {
    addMessage(kOtherAddress);
    return false;
  }

  if (userType == 2 && !verifyOrlenzaConnection()) {
    addSessionMessage(name, userId, kSessionTimedOut);
  }

  // Sessions bound to a client are checked however their id was found: an
  // id such as a user name and "_webserverauth" is easily guessed.
  switch (userType) {
    case 3:
    case 4: {
      std::string found;
      // The search is repeated and must lead to this very session. As it stops at its first hit, a
      // session named after the host is refused once a session file for the client's address
      // exists.
      if (!m_environment.remoteAddr || !findComputerSession(*m_environment.remoteAddr, found) ||
          found != m_sessionID) {
        const std::string address = m_environment.remoteAddr.value_or("localhost");
        addSessionMessage(name, userId, kOtherComputer, name.c_str(), address.c_str());
        return false;
      }
      break;
    }
    case 5:
      // Tests this session's own text instead of repeating the search, so when several sessions
      // match one browser, each of them is accepted.
      if (!m_environment.httpUserAgent || !agentMatches(m_sessionID)) {
        const std::string agent = m_environment.httpUserAgent.value_or("");
        addSessionMessage(name, userId, kOtherUserAgent, name.c_str(), agent.c_str());
        return false;
      }
      break;
    case 6: {
      const std::string expected = getWebServerAuthSessionID();
      // The expected id is derived afresh from REMOTE_USER, so without a web server login the
      // session is refused.
      if (expected.empty() || expected != m_sessionID) {
        const std::string user = m_environment.remoteUser.value_or("");
        addSessionMessage(name, userId, kOtherWebLogin, name.c_str(), user.c_str());
        return false;
      }
      break;
    }
    default:
      break;
  }

  // These sessions are shared or found anew on each run, so they neither time out nor get touched,
  // and their values cannot be saved.
  if (isSpecialSessionID(m_sessionID) || (userType >= 3 && userType <= 6)) {
    m_canSaveParameters = false;
    return true;
  }
  // Must come before the touch, which moves the last access to now and would revive an expired
  // session. With a timeout of 600 and a last access at 1000, the session still holds at 1600 and
  // has expired at 1601.
  if (isTimedOut()) {
    addMessage(kSessionTimedOut);
    return false;
  }
  touchSessionFile();
  return true;
}

// Renews the idle time through the file's modification time alone, which getLastAccessed takes
// into account, so no values are rewritten. A failure is reported and the run goes on.
void kx_session::touchSessionFile() {
  namespace fs = std::filesystem;
  const std::string path = sessionFilePath();
  // A path for messages only, built from the digest, because the real path contains the session
  // id.
  const std::string logPath = m_environment.files.sessionFile(logName(m_sessionID));
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    const std::string detail =
        "the session file is missing: " + std::generic_category().message(ec ? ec.value() : ENOENT);
    addMessage(kLastAccessNotStored, logPath.c_str(), detail.c_str());
    return;
  }
  if (const int error = m_environment.touch(path); error != 0) {
    const std::string detail =
        "its modification time could not be set: " + std::generic_category().message(error);
    addMessage(kLastAccessNotStored, logPath.c_str(), detail.c_str());
  }
}

// ---------------------------------------------------------------- sources

bool kx_session::sessionFileExists(const std::string& sessionID) const {
  // Refused before a path is built, so an id with a slash never reaches the file system.
  if (!isUsableSessionID(sessionID)) return false;
  return kx_filesystem::exists(m_environment.files.sessionFile(sessionID));
}

std::string kx_session::getWebServerAuthSessionID() const {
  if (!m_environment.remoteUser || m_environment.remoteUser->empty()) return std::string();
  const std::string& user = *m_environment.remoteUser;
  // Drops the domain: "LAB\anna" gives "anna_webserverauth". A name whose only backslash is its
  // first character is kept whole, and isUsableSessionID then refuses the id.
  const std::size_t backslash = user.rfind('\\');
  const std::string name =
      backslash == std::string::npos || backslash == 0 ? user : user.substr(backslash + 1);
  return name + kWebServerAuthSuffix;
}

// Tries the address, then the full host name, then its first label. The output is cleared first,
// so it is empty whenever false is returned.
bool kx_session::findComputerSession(const std::string& address, std::string& sessionID) const {
  sessionID.clear();
  const std::string byAddress = address + kComputerAddressSuffix;
  if (sessionFileExists(byAddress)) {
    sessionID = byAddress;
    return true;
  }
  // The name lookup can be slow, so it happens only after the address has found nothing.
  const std::optional<std::string> host = m_environment.hostNameOf(address);
  if (!host || host->empty()) return false;
  // Host names are compared in upper case, so the session files must be named that way: "pc7.lab"
  // looks for "PC7.LAB_computername" and then "PC7_computername".
  const std::string upper = upperCase(*host);
  const std::string byName = upper + kComputerNameSuffix;
  if (sessionFileExists(byName)) {
    sessionID = byName;
    return true;
  }
  const std::size_t dot = upper.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string byShortName = upper.substr(0, dot) + kComputerNameSuffix;
  if (!sessionFileExists(byShortName)) return false;
  sessionID = byShortName;
  return true;
}

bool kx_session::agentMatches(const std::string& sessionID) const {
  if (!m_environment.httpUserAgent) return false;
  const std::size_t suffix = sessionID.find(kAgentStringSuffix);
  if (suffix == std::string::npos) return false;
  // The part before the suffix must occur somewhere in the user-agent text, with the same case:
  // "Kiosk_agentstring" fits a browser that sends "Kiosk/2".
  return m_environment.httpUserAgent->find(sessionID.substr(0, suffix)) != std::string::npos;
}

bool kx_session::findAgentStringSession(std::string& sessionID) const {
  sessionID.clear();
  if (!m_environment.httpUserAgent) return false;
  kx_findfiles files;
  if (!files.open(m_environment.files.sessionsDirectory(), std::string("*") + kAgentStringSuffix)) {
    return false;
  }
  std::string name;
  // The first match wins, in the order in which kx_findfiles delivers the names; a longer or
  // closer match gets no preference.
  while (files.next(name)) {
    if (!isUsableSessionID(name) || !agentMatches(name)) continue;
    sessionID = name;
    break;
  }
  files.close();
  return !sessionID.empty();
}

// ------------------------------------------------------- the Orlenza check

bool kx_session::verifyOrlenzaConnection() {
  const std::string name = logName(m_sessionID);
  const int userId = getUserID();
  const kx_security_options options(m_environment.files);

  // The connection id of the Orlenza login: the session id with its first
  // '@' made '|' and its last '_' removed.
  const std::size_t at = m_sessionID.find('@');
  const std::size_t underscore = m_sessionID.rfind('_');
  // Without both characters no connection id can be formed, so the login counts as refused and no
  // request is sent.
  if (at == std::string::npos || underscore == std::string::npos) {
    addSessionMessage(name, userId, kOrlenzaRefused, name.c_str());
    return false;
  }
  std::string connectionId = m_sessionID;
  // Replacing one character keeps the length, so the position of the underscore stays right for
  // the erase: "u@12_34" becomes "u|1234".
  connectionId[at] = '|';
  connectionId.erase(underscore, 1);

  const std::string base = options.getOrlenzaAppServerURL();
  const std::string pathStart =
      "/rc?command=page&page=" +
      kx_remote_config::percentEncode(m_environment.orlenzaLoginCheckPage) + "&connectionid=";
  const std::string pathEnd = "&action=check";
  // Two versions of the path are built: the one sent carries the percent-encoded connection id,
  // the logged one carries the digest in its place.
  const std::string path = pathStart + kx_remote_config::percentEncode(connectionId) + pathEnd;
  const std::string loggedPath = pathStart + name + pathEnd;
  addSessionMessage(name, userId, kOrlenzaUrl, base.c_str(), loggedPath.c_str());

  const kx_connection_settings settings("", "", "", "");
  kx_remote_config fetcher(this, &settings);
  if (!fetcher.fetchUrl(base.c_str(), path.c_str())) {
    addSessionMessage(name, userId, kOrlenzaUnreachable);
    return false;
  }
  const std::string& reply = fetcher.text();
  // The reply may carry the user's details: only its size is logged.
  const std::string replySummary = "(" + std::to_string(reply.size()) + " characters, not logged)";
  addSessionMessage(name, userId, kOrlenzaReply, replySummary.c_str());

  // Only this exact text counts as a valid login; any other reply, an empty one included, is a
  // refusal.
  if (reply.find("logged_in=true") != std::string::npos) {
    addSessionMessage(name, userId, kOrlenzaOk);
    return true;
  }
  // The reason falls back to the size summary unless the reply holds a complete error element;
  // only the text inside that is logged, after filtering.
  std::string reason = replySummary;
  const std::string errorStart = "<div class=error>";
  const std::size_t start = reply.find(errorStart);
  if (start != std::string::npos) {
    const std::size_t textStart = start + errorStart.size();
    const std::size_t end = reply.find("</div>", textStart);
    if (end != std::string::npos) {
      reason = loggableReplyText(reply.substr(textStart, end - textStart));
    }
  }
  addSessionMessage(name, userId, kOrlenzaRefused, reason.c_str());
  return false;
}

// ------------------------------------------------------------------ texts

std::string kx_session::urlDecode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a "%" in one of the last two places is copied
    // unchanged. "%41" gives 4 * 16 + 1 = 65, the letter A. Decoded bytes are not looked at again:
    // "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

std::optional<std::string> kx_session::findCookie(const std::string& header,
                                                  const std::string& name) {
  std::size_t start = 0;
  // The last pair sets end to the header's size and start to one beyond it, which ends the loop.
  // An empty header gets one pass with an empty pair.
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    const std::string pair = header.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    // The pair is split at its first "=", so a value may contain more of them. The first cookie of
    // the name wins, and a part without "=" is skipped.
    if (equals != std::string::npos && trimBlanks(pair.substr(0, equals)) == name) {
      return trimBlanks(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace tessolin
