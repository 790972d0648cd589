// Where an installation keeps its security configuration, its session files
// and its security log, and the XML schema they all use. The engine runs in
// the installation's cgi/ folder and finds config/, sessions/ and logs/
// beside it, so the default base directory is ".."; tools and tests name
// another installation by its base directory instead of changing the
// process's working directory.
#pragma once

#include <string>
#include <utility>

namespace tessolin {

class kx_security_files {
 public:
  static constexpr const char* kDefaultBaseDirectory = "..";
  // The security namespace; every element of the files carries kPrefix.
  static constexpr const char* kNamespaceUri =
      "http://www.korvex.org/xmlns/schema/korvex_security_1_0";
  static constexpr const char* kPrefix = "kxs";
  // What written documents name as their schema: the namespace, a blank and
  // the schema file as seen from the engine's working directory.
  static constexpr const char* kSchemaLocation =
      "http://www.korvex.org/xmlns/schema/korvex_security_1_0 "
      "../config/korvex_security_1_0.xsd";
  // "Failed to load the main security configuration files"
  static constexpr int kFailedToLoadSecurity = 0x100C;

  explicit kx_security_files(std::string baseDirectory = kDefaultBaseDirectory);

  const std::string& baseDirectory() const { return m_baseDirectory; }

  // Files below config/.
  std::string configFile(const std::string& name) const;
  std::string optionsFile() const { return configFile("security_options.xml"); }
  std::string tasksFile() const { return configFile("security_tasks.xml"); }
  std::string usersFile() const { return configFile("user.xml"); }
  std::string groupsFile() const { return configFile("group.xml"); }

  // The schema file; config/korvex_security_1_0.xsd unless set otherwise.
  std::string schemaFile() const;
  void setSchemaFile(std::string path) { m_schemaFile = std::move(path); }
  // The schema location handed to the XML reader: namespace, blank, schema
  // file with its blanks escaped.
  std::string schemaLocation() const;

  std::string sessionsDirectory() const;
  // The file of a session id; callers check the id first
  // (kx_session::isUsableSessionID), since it becomes a file name.
  std::string sessionFile(const std::string& sessionId) const;

  std::string defaultLogFile() const;
  // A path named in the configuration: relative paths are relative to the
  // engine's working directory, the installation's cgi/ folder.
  std::string resolve(const std::string& path) const;

 private:
  std::string m_baseDirectory;
  std::string m_schemaFile;
};

}  // namespace tessolin
