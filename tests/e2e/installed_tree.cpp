#include "e2e/installed_tree.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/awaiting.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

std::filesystem::path fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

// Runs program with arguments and waits: its exit code, or -1.
int runAndWait(const std::vector<std::string>& words) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(126);
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a forked child: becomes the web server's user, with its groups.
bool becomeWebUser() {
  if (geteuid() != 0) return true;
  const passwd* user = getpwnam(InstalledTree::kWebUser);
  return user != nullptr && initgroups(user->pw_name, user->pw_gid) == 0 &&
         setgid(user->pw_gid) == 0 && setuid(user->pw_uid) == 0;
}

}  // namespace

std::filesystem::path sourceDir() { return fromEnvironment("KORVEX_SOURCE_DIR"); }
std::filesystem::path buildDir() { return fromEnvironment("KORVEX_BUILD_DIR"); }

InstalledTree::InstalledTree() {
  install();
  if (!::testing::Test::HasFatalFailure()) startMonitor();
}

InstalledTree::~InstalledTree() {
  if (m_monitor <= 0) return;
  kill(m_monitor, SIGTERM);
  waitpid(m_monitor, nullptr, 0);
}

std::string InstalledTree::monitorLog() const {
  const std::filesystem::path log = logs() / "monitor.log";
  return std::filesystem::exists(log) ? readFile(log) : std::string();
}

std::string InstalledTree::apacheSite() const {
  std::string site = readFile(sourceDir() / "packaging/apache/korvex.conf");
  const std::string placeholder = "/opt/korvex";
  for (std::size_t at = site.find(placeholder); at != std::string::npos;
       at = site.find(placeholder, at)) {
    site.replace(at, placeholder.size(), root().string());
    at += root().string().size();
  }
  return site;
}

void InstalledTree::install() {
  ASSERT_FALSE(sourceDir().empty() || buildDir().empty())
      << "KORVEX_SOURCE_DIR and KORVEX_BUILD_DIR must be set";
  // The web server's user must reach the installation.
  std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
  std::vector<std::string> command = {(sourceDir() / "scripts/install-tree").string(),
                                      buildDir().string(), root().string()};
  if (geteuid() == 0) command.insert(command.end(), {"--web-user", kWebUser});
  ASSERT_EQ(runAndWait(command), 0) << "scripts/install-tree failed";
  // The catalogue of rights a lab's groups name, and where the lab's login
  // keeps its session files: the web server's user's alone.
  EXPECT_TRUE(std::filesystem::is_regular_file(root() / "config/security_tasks.xml"));
  if (geteuid() == 0) {
    struct stat made {};
    const passwd* web = getpwnam(kWebUser);
    ASSERT_NE(web, nullptr);
    ASSERT_EQ(stat((root() / "sessions").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_EQ(made.st_uid, web->pw_uid);
  }
  std::filesystem::copy_file(sourceDir() / "demo/data/ecoli_k12.fasta.gz",
                             root() / "sequence/EcoliK12/current/EcoliK12_1.fasta.gz");
  if (geteuid() == 0) {
    // As the lab puts it there: readable by the group that compiles it.
    const group* web = getgrnam(kWebUser);
    ASSERT_NE(web, nullptr);
    const std::filesystem::path fasta = root() / "sequence/EcoliK12/current/EcoliK12_1.fasta.gz";
    ASSERT_EQ(chown(fasta.c_str(), 0, web->gr_gid), 0);
    std::filesystem::permissions(fasta, std::filesystem::perms(0640));
  }
}

void InstalledTree::startMonitor() {
  const std::string log = (logs() / "monitor.log").string();
  const std::string program = (cgi() / "korvex-monitor").string();
  m_monitor = fork();
  if (m_monitor == 0) {
    if (!becomeWebUser() || chdir(cgi().c_str()) != 0 ||
        // Appending, as the engine does to the same log (its monitor-log
        // messages): a writer at its own offset would overwrite those.
        std::freopen(log.c_str(), "a", stdout) == nullptr || dup2(STDOUT_FILENO, 2) < 0) {
      std::_Exit(126);
    }
    execl(program.c_str(), "korvex-monitor", "--config", "../config/korvex.dat", "--interval",
          "1", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ASSERT_GT(m_monitor, 0);
  // Until the monitor says it compiled the database, or ended.
  lookUntil([this] {
    m_ready = monitorLog().find("Registered in") != std::string::npos;
    if (!m_ready && waitpid(m_monitor, nullptr, WNOHANG) == m_monitor) m_monitor = -1;
    return m_ready || m_monitor < 0;
  });
  if (m_ready) return;
  FAIL() << "the monitor did not compile EcoliK12:\n" << monitorLog();
}

}  // namespace korvex::test
