// The session of one engine run: who the user is, whether security applies,
// when the session was last used and how long it may stay idle, which client
// it belongs to, custom parameters, and the tasks the user may perform. The
// values live in a session file below sessions/ (an XML document of the
// security schema), written at login by the web side; the engine writes one
// itself only for the command-line session, and when a value is set.
//
// Constructing a session finds out which session applies to the run (the
// caller's id, the session cookie, the web server's login, the client
// computer, the browser's user-agent text, the guest session, or on the
// command line the command-line session), loads it and checks that this
// client may use it. The session is valid afterwards when its error list
// holds no error (isOk); every message also goes to the security log.
//
// Session ids are bearer tokens: the log names a session by a short digest
// of its id (logName), never by the id itself.
//
// A session is made and used by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "kxparser/security/kx_security_tasks.h"
#include "kxparser/security/kx_session_environment.h"

namespace tessolin {

class kx_security;

class kx_session : public kx_errs {
 public:
  // Ids of the sessions the system itself defines.
  static constexpr const char* kSecurityDisabledSessionID = "nil_lockoffwideopenkey";
  static constexpr const char* kGuestSessionID = "vsit_visitorpassid";
  static constexpr const char* kCommandLineSessionID = "bat_scriptrunmode1";
  static constexpr int kCommandLineUserID = 3;
  static constexpr const char* kCookieName = "KORVEX_SESSION";

  // The system keys of the session values.
  static constexpr const char* kUserID = "_UserID";
  static constexpr const char* kUserName = "_UserName";
  static constexpr const char* kFullUserName = "_FullUserName";
  static constexpr const char* kEmailAddress = "_EmailAddress";
  static constexpr const char* kSecurityEnabled = "_SecurityEnabled";
  static constexpr const char* kLastAccessed = "_LastAccessed";
  static constexpr const char* kTimeout = "_Timeout";
  static constexpr const char* kUserType = "_UserType";
  static constexpr const char* kIPAddress = "_IPAddress";
  static constexpr const char* kVerifyIPAddress = "_VerifyIPAddress";
  static constexpr const char* kPermittedTasks = "_PermittedTasks";

  // The session of this process's run (its CGI variables, the installation
  // beside the working directory); an empty id lets the run decide.
  explicit kx_session(const std::string& sessionID);
  kx_session(const std::string& sessionID, kx_session_environment environment);
  // Writes nothing.
  ~kx_session() override = default;
  kx_session(const kx_session&) = delete;
  kx_session& operator=(const kx_session&) = delete;

  std::string getSessionID() const { return m_sessionID; }
  // The installation the session belongs to.
  const kx_security_files& getSecurityFiles() const { return m_environment.files; }

  // Values. Each getter returns whether the key is present (getInt64:
  // present and readable) and gives empty, 0 or false otherwise.
  bool getValue(const std::string& key, std::string& value) const;
  // True only for the exact text "true".
  bool getBool(const std::string& key, bool& value) const;
  // The leading decimal number, with an optional sign; 0 when there is none.
  bool getInt(const std::string& key, int& value) const;
  bool getInt64(const std::string& key, std::int64_t& value) const;
  int getUserID() const;    // -1 when absent
  int getUserType() const;  // 1 when absent
  std::string getFullUserName() const;
  // Who the session is, for a message about them: the full name, else the
  // user name (a lab's login may write only that), else "user <id>".
  std::string getShownUserName() const;
  std::string getIPAddress() const;

  // Whether rights are checked for this session. Always true while the
  // security options have security on; otherwise true unless the session
  // says "_SecurityEnabled" with a value other than exactly "true".
  bool isSecurityEnabled() const;
  // Seconds since 1970: the later of "_LastAccessed" and the session file's
  // modification time.
  std::int64_t getLastAccessed() const;
  // "_Timeout" above 0 and the last access plus it earlier than now.
  bool isTimedOut() const;
  kx_security_tasks getPermittedTasks() const { return m_permittedTasks; }

  // Store a value and save the session file. Fail with 4361 on an invalid
  // session and with 4362 on a session whose values cannot be saved.
  bool setValue(const std::string& key, const std::string& value);
  bool setBool(const std::string& key, bool value);
  bool setInt(const std::string& key, int value);
  bool setInt64(const std::string& key, std::int64_t value);
  // Removes the key from the values in memory; true when it was present.
  bool removeValue(const std::string& key);
  bool canSaveParameters() const { return m_canSaveParameters; }

  // Read or write the session file; the engine passes no security object
  // (with one, tasks its catalogue lacks are left out).
  bool loadSessionFile(const kx_security* security);
  bool saveSessionFile(const kx_security* security);

  // Rights. Every right is granted while security is off for the session,
  // and to the engine's own command-line session in a command-line run.
  bool isPermittedTask(int taskId) const;
  bool isDatabasePermitted(const std::string& databaseName) const;
  bool isPermittedTaskValue(int taskId, const std::string& value) const;
  // The same for a value whose case carries no meaning (a URL's scheme):
  // listed "HTTP" permits "http" and the other way round.
  bool isPermittedTaskValueIgnoringCase(int taskId, const std::string& value) const;

  // Steps of the identification, public for the engine's diagnostics.
  bool sessionFileExists(const std::string& sessionID) const;
  // The REMOTE_USER name after its last backslash, then "_webserverauth";
  // empty without a web server login.
  std::string getWebServerAuthSessionID() const;
  bool findComputerSession(const std::string& address, std::string& sessionID) const;
  bool findAgentStringSession(std::string& sessionID) const;
  // Asks the Orlenza application server whether the login behind this
  // session's connection id is still valid.
  bool verifyOrlenzaConnection();

  // Whether a text can name a session file: not empty, not beginning with
  // ".", and free of "/", "\", NUL and other control bytes.
  static bool isUsableSessionID(const std::string& sessionID);
  static bool isSpecialSessionID(const std::string& sessionID);
  // Percent escapes of two hexadecimal digits become their byte; a "%" not
  // followed by two hexadecimal digits stays as it is. "+" is not changed.
  static std::string urlDecode(const std::string& text);
  // The value of the cookie named exactly name in a Cookie header, not yet
  // decoded; none when the header has no such cookie.
  static std::optional<std::string> findCookie(const std::string& header, const std::string& name);
  // How the security log names a session: the special ids as they are, any
  // other id by a short digest.
  static std::string logName(const std::string& sessionID);

 private:
  void fillSystemKeys();
  void loadSession(const std::string& givenID);
  // The checks on a loaded session; false when one refused it.
  bool checkLoadedSession();
  bool createCommandLineSession();
  void createSecurityDisabledSession();
  void storeValue(const std::string& key, const std::string& value);
  void touchSessionFile();
  bool hasEveryRight() const;
  bool agentMatches(const std::string& sessionID) const;
  std::string sessionFilePath() const { return m_environment.files.sessionFile(m_sessionID); }

  kx_session_environment m_environment;
  std::string m_sessionID;
  std::map<std::string, std::string> m_systemValues;
  std::map<std::string, std::string> m_customParameters;
  std::set<std::string> m_systemKeys;
  kx_security_tasks m_permittedTasks;
  bool m_isPersistent = true;
  bool m_canSaveParameters = true;
  // What the security options said when the session was made.
  bool m_optionsSecurityEnabled = false;
  // The engine's own command-line session, in a run without a client.
  bool m_isCommandLineRun = false;
};

}  // namespace tessolin
