/*
 * Turns a base directory into the paths and the schema location that the security classes use,
 * purely by joining strings; whether a file exists is left to the callers.
 */
#include "kxparser/security/kx_security_files.h"

#include <utility>

#include "kxparser/common/kx_parserutils.h"

namespace tessolin {

// An empty base becomes "..", as otherwise "/config/" would start at the file system root.
kx_security_files::kx_security_files(std::string baseDirectory)
    : m_baseDirectory(baseDirectory.empty() ? std::string(kDefaultBaseDirectory)
                                            : std::move(baseDirectory)) {}

std::string kx_security_files::configFile(const std::string& name) const {
  return m_baseDirectory + "/config/" + name;
}

std::string kx_security_files::schemaFile() const {
  return m_schemaFile.empty() ? configFile("korvex_security_1_0.xsd") : m_schemaFile;
}

// The value is a blank-separated pair, so a blank left in the path would split it into further
// parts.
std::string kx_security_files::schemaLocation() const {
  return std::string(kNamespaceUri) + " " + kx_parserutils::escapeSpaces(schemaFile());
}

std::string kx_security_files::sessionsDirectory() const { return m_baseDirectory + "/sessions"; }

std::string kx_security_files::sessionFile(const std::string& sessionId) const {
  return sessionsDirectory() + "/" + sessionId;
}

std::string kx_security_files::defaultLogFile() const {
  return m_baseDirectory + "/logs/security.log";
}

// With the default base, relative paths already start from the working directory and stay as they
// are. With base "/opt/a", "x.log" becomes "/opt/a/cgi/x.log", while "/var/x.log" is kept.
std::string kx_security_files::resolve(const std::string& path) const {
  if (path.empty() || path.front() == '/' || m_baseDirectory == kDefaultBaseDirectory) {
    return path;
  }
  return m_baseDirectory + "/cgi/" + path;
}

}  // namespace tessolin
