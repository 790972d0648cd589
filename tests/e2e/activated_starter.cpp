/*
 * Runs a socket-activation listener as a child process for as long as the object lives. The
 * constructor finds the program, settles a port with a brief listen of its own, spawns the child
 * and waits until a connection succeeds. When a step before that fails it returns early with the
 * listening flag still false, so callers need to check the flag before they use the port.
 */
#include "e2e/activated_starter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/process_spawn.h"
#include "platform/socket.h"
#include "support/awaiting.h"

namespace korvex::test {

std::string environmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string findInPath(const std::string& name) {
  std::string path = environmentPath("PATH");
  if (path.empty()) path = "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    // The last entry has no colon, so its end is capped at the length: for "/a:/b" the entries are
    // 0 to 2 and 3 to 5, and start then becomes 6, which ends the loop.
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / name;
    if (std::filesystem::exists(candidate)) return candidate.string();
    start = end + 1;
  }
  return "";
}

ActivatedStarter::ActivatedStarter(const EngineTree& tree) {
  const std::string activator = findInPath("systemd-socket-activate");
  if (activator.empty()) return;
  int error = 0;
  const int probe = platform::listenOnLoopback(m_port, error);
  if (probe < 0) return;
  // Closed before the spawn because the child has to bind this same port itself.
  platform::closeSocketDescriptor(probe);
  platform::ChildSetup setup;
  setup.workingDirectory = tree.cgi().string();
  // Lets the destructor stop the starters along with the listener that launched them.
  setup.newProcessGroup = true;
  // What the starters say of refused connections, for a failure's message.
  const std::string log = (tree.root() / "logs/starter.log").string();
  const int logFile = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  setup.output = platform::StreamSource::kNullDevice;
  // A log that cannot be opened costs only the messages; the listener starts all the same.
  setup.error = logFile >= 0 ? platform::StreamSource::kDescriptor : platform::StreamSource::kNullDevice;
  setup.outputDescriptor = logFile;
  const std::vector<std::string> argv = {
      activator, "--accept", "-l", "127.0.0.1:" + std::to_string(m_port),
      environmentPath("KORVEX_NODE_STARTER"), "--engine", programPath()};
  const bool started = platform::spawnProcess(argv, {"PATH=/usr/bin:/bin"}, setup, m_pid) == 0;
  // The parent's copy is closed whether or not the spawn worked.
  if (logFile >= 0) ::close(logFile);
  if (!started) {
    // Keeps the destructor from stopping a group that was never started.
    m_pid = -1;
    return;
  }
  // Until the listener answers; a probe connection only makes one starter
  // read the end of the stream.
  m_listening = lookUntil([this] {
    const int fd = connect();
    if (fd >= 0) platform::closeSocketDescriptor(fd);
    return fd >= 0;
  });
}

ActivatedStarter::~ActivatedStarter() {
  // Also covers a listener that started but never answered, since its process id is kept.
  if (m_pid > 0) platform::stopProcessGroup(m_pid, 2000);
}

int ActivatedStarter::connect() const {
  int error = 0;
  bool createFailed = false;
  return platform::connectTcp("127.0.0.1", m_port, error, createFailed);
}

}  // namespace korvex::test
