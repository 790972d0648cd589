#include "e2e/apache_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "support/awaiting.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

const std::filesystem::path kApache = "/usr/sbin/apache2";
const std::filesystem::path kModules = "/usr/lib/apache2/modules";
// The event worker needs mod_cgid (mod_cgi is for the forking worker only).
const char* const kModuleFiles[][2] = {{"mpm_event_module", "mod_mpm_event.so"},
                                       {"authz_core_module", "mod_authz_core.so"},
                                       {"alias_module", "mod_alias.so"},
                                       {"cgid_module", "mod_cgid.so"},
                                       {"mime_module", "mod_mime.so"},
                                       {"dir_module", "mod_dir.so"}};
// Apache refuses to serve as root; its children and CGI programs then run as this user.
constexpr const char* kServerUser = "www-data";
// How long a stopped server may take to end before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(10);

int connectTo(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// Runs apache2 with the words given and waits for it: "-k start" returns once
// the server has detached.
int runApache(const std::vector<std::string>& words) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<std::string> arguments = {kApache.string()};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    char* const environment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                                 nullptr};
    ::execve(kApache.c_str(), argv.data(), environment);
    std::_Exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void giveTreeToServerUser(const std::filesystem::path& root) {
  if (::geteuid() != 0) return;
  const passwd* user = ::getpwnam(kServerUser);
  if (user == nullptr) return;
  std::filesystem::permissions(root, std::filesystem::perms(0755));
  ASSERT_EQ(::chown(root.c_str(), user->pw_uid, user->pw_gid), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid), 0) << entry.path();
  }
}

std::vector<int> childProcesses(int pid) {
  std::vector<int> children;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                     "/children");
  for (int child = 0; list >> child;) children.push_back(child);
  return children;
}

// SIGTERM, then SIGKILL when the process has not gone in time.
void stopProcess(int pid) {
  if (::kill(pid, SIGTERM) != 0) return;
  if (!waitUntilEnded({pid}, kStopGrace)) ::kill(pid, SIGKILL);
}

}  // namespace

int freePort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  return port;
}


std::optional<std::string> ApacheServer::unavailableReason() {
  if (::access(kApache.c_str(), X_OK) != 0) {
    return "Apache httpd is not installed (" + kApache.string() +
           " missing; scripts/install-deps installs apache2)";
  }
  for (const auto& module : kModuleFiles) {
    if (!std::filesystem::exists(kModules / module[1])) {
      return "Apache module " + (kModules / module[1]).string() + " is missing";
    }
  }
  if (::geteuid() == 0 && ::getpwnam(kServerUser) == nullptr) {
    return std::string("running as root but there is no user ") + kServerUser +
           " for the server's children";
  }
  return std::nullopt;
}

ApacheServer::ApacheServer(const EngineTree& tree) : m_serverRoot(tree.root() / "apache") {
  std::filesystem::create_directories(m_serverRoot);
  installProgram(programPath(), tree.cgi(), "nph-korvex");
  giveTreeToServerUser(tree.root());
  start("ScriptAlias /korvex/cgi/ \"" + tree.cgi().string() + "/\"\n<Directory \"" +
        tree.cgi().string() + "\">\n  Require all granted\n</Directory>\n" +
        // The online help's pages, as the help search index reaches them.
        "AddType text/html .html\nDirectoryIndex index.html\n"
        "Alias /korvex/help/ \"" + tree.help().string() + "/\"\n<Directory \"" +
        tree.help().string() + "\">\n  Require all granted\n</Directory>\n");
}

ApacheServer::ApacheServer(const std::filesystem::path& serverRoot, const std::string& site)
    : m_serverRoot(serverRoot) {
  std::filesystem::create_directories(m_serverRoot);
  start(site);
}

void ApacheServer::start(const std::string& site) {
  m_port = freePort();
  ASSERT_NE(m_port, 0) << "no free port on 127.0.0.1";
  writeConfiguration(site);

  const std::string configuration = (m_serverRoot / "httpd.conf").string();
  ASSERT_EQ(runApache({"-f", configuration, "-k", "start"}), 0) << errorLog();
  const bool answering = waitUntilAnswering();
  m_pid = readPidFile();
  ASSERT_TRUE(answering) << "Apache did not answer on port " << m_port
                         << " or wrote no pid file\n"
                         << errorLog();
}

ApacheServer::~ApacheServer() {
  // Apache may have written its pid file after start() gave up on it.
  const int pid = m_pid > 0 ? m_pid : readPidFile();
  if (pid <= 0) return;
  // Only the server this object started, and the processes it forked (its
  // CGI daemon can outlive it): found before it goes, ended after.
  const std::vector<int> children = childProcesses(pid);
  stopProcess(pid);
  for (const int child : children) stopProcess(child);
}

std::string ApacheServer::helpUrl() const { return url("/korvex/help"); }

std::string ApacheServer::scriptUrl(const std::string& script) const {
  return url("/korvex/cgi/" + script);
}

std::string ApacheServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string ApacheServer::errorLog() const {
  const std::filesystem::path log = m_serverRoot / "error.log";
  return std::filesystem::exists(log) ? readFile(log) : std::string();
}

void ApacheServer::writeConfiguration(const std::string& site) const {
  const std::string root = m_serverRoot.string();
  std::string text = "ServerRoot \"" + root + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" +
                     std::to_string(m_port) + "\nPidFile \"" + root +
                     "/httpd.pid\"\nErrorLog \"" + root +
                     "/error.log\"\nLogLevel warn\nDefaultRuntimeDir \"" + root +
                     "\"\nMutex file:" + root + " default\nScriptSock \"" + root +
                     "/cgid.sock\"\n";
  for (const auto& module : kModuleFiles) {
    text += std::string("LoadModule ") + module[0] + " " + (kModules / module[1]).string() + "\n";
  }
  if (::geteuid() == 0) {
    text += std::string("User ") + kServerUser + "\nGroup " + kServerUser + "\n";
  }
  // mod_mime reads no system types file here: a site names what it serves.
  text += "TypesConfig /dev/null\n";
  // A program the server gives up on would end by its timeout: longer than
  // any test's wait, so that an end a test sees is the program's own.
  text += "Timeout 900\n";
  text += "DocumentRoot \"" + root + "\"\n<Directory />\n  Require all denied\n</Directory>\n";
  writeFile(m_serverRoot / "httpd.conf", text + site);
}

bool ApacheServer::waitUntilAnswering() const {
  return lookUntil([this] {
    const int socket = connectTo(m_port);
    if (socket >= 0) ::close(socket);
    return socket >= 0 && readPidFile() > 0;
  });
}

int ApacheServer::readPidFile() const {
  const std::filesystem::path file = m_serverRoot / "httpd.pid";
  if (!std::filesystem::exists(file)) return 0;
  try {
    return std::stoi(readFile(file));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace korvex::test
