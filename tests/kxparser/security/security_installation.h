// A temporary korvex installation for the security tests: cgi/ (the
// engine's working directory), config/, sessions/ and logs/, with the
// security schema taken from the repository's config/ folder. Helpers write
// the security files and session files the tests need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kxparser/security/kx_security_files.h"
#include "kxparser/security/kx_session_environment.h"
#include "support/temp_dir.h"

namespace korvex::test {

// Message numbers that the security and session tests look for.
constexpr int kFailedToLoadSecurity = 4108;
constexpr int kSessionTimedOut = 4357;

// The current time in seconds since 1970, the clock of session files.
std::int64_t now();

// A document of the security schema: root element (with the kxs prefix and
// namespace) around body.
std::string securityDocument(const std::string& root, const std::string& body);
// One kxs:task element.
std::string taskXml(int id, int type, const std::vector<std::string>& values = {});
// A kxs:user_data element of an enabled account of type 1; extra goes at its
// end. usersFile wraps such elements into user.xml.
std::string userXml(int id, const std::string& name, const std::string& extra = "");
std::string usersFile(int lastUserId, const std::string& users);
// A kxs:group_data element; groupsFile wraps such elements into group.xml.
std::string groupXml(int id, const std::string& name, const std::vector<int>& members,
                     const std::string& tasks);
std::string groupsFile(const std::string& groups);
// The body of a session file: values in file order (element name without
// prefix, text), then the custom parameters and the given task elements.
std::string sessionDataXml(const std::vector<std::pair<std::string, std::string>>& values,
                           const std::string& tasks = "",
                           const std::map<std::string, std::string>& parameters = {});

class SecurityInstallation {
 public:
  SecurityInstallation();

  std::filesystem::path path(const std::string& relative) const { return m_dir / relative; }
  tessolin::kx_security_files files() const;
  // A command-line run (no CGI variables) of this installation.
  tessolin::kx_session_environment environment() const;

  void writeConfig(const std::string& name, const std::string& text) const;
  // security_options.xml with the given elements (name without prefix, text).
  void writeOptions(const std::vector<std::pair<std::string, std::string>>& options) const;
  void writeSession(const std::string& sessionId, const std::string& sessionData) const;
  // A session file of a user with the given id, type and tasks.
  void writeUserSession(const std::string& sessionId, int userId, int userType,
                        const std::string& tasks = "") const;
  // Sets a file's modification time to seconds since 1970.
  static void setFileTime(const std::filesystem::path& file, std::int64_t seconds);
  static std::int64_t fileTime(const std::filesystem::path& file);

 private:
  TempDir m_dir;
};

}  // namespace korvex::test
