/*
 * Builds the XML texts and the folder tree that the security tests run on. Small functions return
 * fragments for tasks, users, groups and session data; securityDocument wraps them into whole
 * documents, and the write methods store those below the temporary folder. files() and
 * environment() then hand out objects rooted at that same folder, so write what a test needs
 * before the code under test reads it. Texts are joined in without escaping, so callers pass ready
 * XML.
 */
#include "kxparser/security/security_installation.h"

#include <chrono>
#include <ctime>

#include "support/test_data.h"

namespace korvex::test {

// Whole seconds, the same unit as fileTime, so the two can be compared directly.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// root goes into both the start and the end tag and must be a bare name: "security_users" becomes
// kxs:security_users. The prefix is declared only here, so fragments from the functions below need
// this wrapping before a namespace-aware parser takes them.
std::string securityDocument(const std::string& root, const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kxs:") + root + " xmlns:kxs=\"" +
         tessolin::kx_security_files::kNamespaceUri + "\">" + body + "</kxs:" + root + ">\n";
}

// The texts are derived from id: 7 gives the short description "short 7" and the name "task7".
// Without values the values_array element is still there, but empty.
std::string taskXml(int id, int type, const std::vector<std::string>& values) {
  std::string xml = "<kxs:task><kxs:task_id>" + std::to_string(id) +
                    "</kxs:task_id><kxs:short_desc>short " + std::to_string(id) +
                    "</kxs:short_desc><kxs:long_desc/><kxs:task_name>task" + std::to_string(id) +
                    "</kxs:task_name><kxs:type>" + std::to_string(type) +
                    "</kxs:type><kxs:values_array>";
  for (const std::string& value : values) xml += "<kxs:value>" + value + "</kxs:value>";
  return xml + "</kxs:values_array></kxs:task>";
}

std::string userXml(int id, const std::string& name, const std::string& extra) {
  return "<kxs:user_data><kxs:userName>" + name + "</kxs:userName><kxs:userID>" +
         std::to_string(id) + "</kxs:userID><kxs:fullName>Full " + name +
         "</kxs:fullName><kxs:encryptedPassword>x1y2</kxs:encryptedPassword>"
         "<kxs:passwordExpiry>1700000000</kxs:passwordExpiry><kxs:emailAddress>" +
         name +
         "@example.org</kxs:emailAddress><kxs:accountEnabled>YES</kxs:accountEnabled>"
         "<kxs:userType>1</kxs:userType>" +
         extra + "</kxs:user_data>";
}

// lastUserId is written as given and not derived from users; the caller keeps it in step with the
// ids.
std::string usersFile(int lastUserId, const std::string& users) {
  return securityDocument("security_users", "<kxs:last_userID>" + std::to_string(lastUserId) +
                                                "</kxs:last_userID><kxs:all_users>" + users +
                                                "</kxs:all_users>");
}

// Members {2, 5} become two user_id elements in that order; an empty list leaves an empty users
// element. tasks is finished XML, such as joined taskXml results.
std::string groupXml(int id, const std::string& name, const std::vector<int>& members,
                     const std::string& tasks) {
  std::string xml = "<kxs:group_data><kxs:group_id>" + std::to_string(id) +
                    "</kxs:group_id><kxs:group_name>" + name + "</kxs:group_name><kxs:users>";
  for (const int member : members) {
    xml += "<kxs:user_id>" + std::to_string(member) + "</kxs:user_id>";
  }
  return xml + "</kxs:users><kxs:permitted_tasks>" + tasks +
         "</kxs:permitted_tasks></kxs:group_data>";
}

// The last group id is 3 whatever groups holds.
std::string groupsFile(const std::string& groups) {
  return securityDocument(
      "security_groups",
      "<kxs:last_groupID>3</kxs:last_groupID><kxs:all_groups>" + groups + "</kxs:all_groups>");
}

// values is a vector of pairs, so order and repeated names survive. parameters is a map, so those
// come out sorted by name, each name once.
std::string sessionDataXml(const std::vector<std::pair<std::string, std::string>>& values,
                           const std::string& tasks,
                           const std::map<std::string, std::string>& parameters) {
  std::string xml = "<kxs:session_data>";
  for (const auto& [name, text] : values) {
    xml += "<kxs:" + name + ">" + text + "</kxs:" + name + ">";
  }
  xml += "<kxs:custom_parameters>";
  for (const auto& [name, text] : parameters) {
    xml += "<kxs:param><kxs:paramName>" + name + "</kxs:paramName><kxs:paramValue>" + text +
           "</kxs:paramValue></kxs:param>";
  }
  xml += "</kxs:custom_parameters><kxs:permitted_tasks>" + tasks + "</kxs:permitted_tasks>";
  return xml + "</kxs:session_data>";
}

SecurityInstallation::SecurityInstallation() {
  for (const char* folder : {"cgi", "config", "sessions", "logs"}) {
    std::filesystem::create_directories(m_dir / folder);
  }
}

tessolin::kx_security_files SecurityInstallation::files() const {
  tessolin::kx_security_files files(m_dir.path().string());
  // Two steps up from the test data folder: /repo/tests/data would give /repo, and the schema
  // /repo/config/korvex_security_1_0.xsd.
  const std::filesystem::path repository = testDataDir().parent_path().parent_path();
  files.setSchemaFile((repository / "config" / "korvex_security_1_0.xsd").string());
  return files;
}

tessolin::kx_session_environment SecurityInstallation::environment() const {
  tessolin::kx_session_environment environment;
  environment.files = files();
  // Finds no host name for any address, so results do not depend on the network.
  environment.reverseLookup = [](const std::string&) { return std::optional<std::string>(); };
  return environment;
}

void SecurityInstallation::writeConfig(const std::string& name, const std::string& text) const {
  writeFile(m_dir / "config" / name, text);
}

void SecurityInstallation::writeOptions(
    const std::vector<std::pair<std::string, std::string>>& options) const {
  std::string body = "<kxs:options>";
  for (const auto& [name, text] : options) {
    body += "<kxs:" + name + ">" + text + "</kxs:" + name + ">";
  }
  writeConfig("security_options.xml",
              securityDocument("security_options", body + "</kxs:options>"));
}

void SecurityInstallation::writeSession(const std::string& sessionId,
                                        const std::string& sessionData) const {
  // The session id itself is the file name, with no extension added.
  writeFile(m_dir / "sessions" / sessionId, securityDocument("security_session", sessionData));
}

// The user name follows from the id, 5 giving "user5"; nothing here checks that user.xml has such
// a user.
void SecurityInstallation::writeUserSession(const std::string& sessionId, int userId, int userType,
                                            const std::string& tasks) const {
  writeSession(sessionId, sessionDataXml({{"securityEnabled", "true"},
                                          {"userID", std::to_string(userId)},
                                          {"userName", "user" + std::to_string(userId)},
                                          {"userType", std::to_string(userType)}},
                                         tasks));
}

void SecurityInstallation::setFileTime(const std::filesystem::path& file, std::int64_t seconds) {
  // The epoch of file_clock is left to the implementation, so seconds since 1970 must pass through
  // the system clock.
  const std::chrono::sys_seconds time{std::chrono::seconds(seconds)};
  std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(time));
}

std::int64_t SecurityInstallation::fileTime(const std::filesystem::path& file) {
  const auto time = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(file));
  // Drops any fraction of a second that the file system keeps.
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace korvex::test
