// The master's session with a real nph-korvex node: the test plays the
// node-side starter on a loopback port (it reads the identity line and
// starts the program with the connection as descriptor 3), the master's
// side is the engine's own session.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "nph_korvex/process/cluster_master_process.h"
#include "platform/socket.h"
#include "tessolin/cluster/nodelist.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex::test {
namespace {

constexpr int kMasterSessionJob = 4242;

// Accepts one connection, reads its first line and runs the node program
// on it; the program's exit status, or -1.
class StarterOnLoopback {
 public:
  explicit StarterOnLoopback(const EngineTree& tree) {
    int error = 0;
    m_listener = platform::listenOnLoopback(m_port, error);
    m_thread = std::thread([this, &tree] { serve(tree); });
  }
  ~StarterOnLoopback() {
    if (m_thread.joinable()) m_thread.join();
    platform::closeSocketDescriptor(m_listener);
  }
  std::uint16_t port() const { return m_port; }
  int wait() {
    m_thread.join();
    return m_status;
  }
  std::string identity;

 private:
  void serve(const EngineTree& tree) {
    int error = 0;
    const int connection = platform::acceptConnection(m_listener, error);
    if (connection < 0) return;
    char c = 0;
    while (::read(connection, &c, 1) == 1 && c != '\0') identity += c;
    std::istringstream words(identity);
    std::string word, suffix, mode;
    words >> word >> suffix >> mode;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto the same number would keep close-on-exec: hand over a copy.
    const int handed = fcntl(connection, F_DUPFD, 10);
    posix_spawn_file_actions_adddup2(&actions, handed, 3);
    posix_spawn_file_actions_addchdir_np(&actions, tree.cgi().c_str());
    const std::string program = programPath();
    std::vector<std::string> arguments = {"nph-korvex", mode, "0", "3", "0",
                                          std::to_string(kMasterSessionJob), "1", "0", "0", "5000"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp) == 0) {
      int status = 0;
      waitpid(child, &status, 0);
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(handed);
    platform::closeSocketDescriptor(connection);
  }

  std::uint16_t m_port = 0;
  int m_listener = -1;
  int m_status = -1;
  std::thread m_thread;
};

// The form entries of a request's fields.
std::vector<FormEntry> entriesOf(const Fields& fields) {
  std::vector<FormEntry> entries;
  for (const auto& [name, value] : fields) entries.push_back({name, value, false});
  return entries;
}

// A node file: the query field with the form's entries, then the queries.
std::string nodeFile(const Fields& fields, const std::string& boundaryLine,
                     const std::vector<std::string>& queries) {
  std::string text = boundaryLine + "\nContent-Disposition: form-data; name=\"QUE\"\n\n";
  for (const auto& [name, value] : fields) text += name + "=" + value + "\n";
  text += "\n";
  for (const std::string& query : queries) text += query + "\n";
  return text + boundaryLine + "--\n";
}

// The real node program takes the whole job from the master's session: the
// starter reads the identity line, and the program acknowledges the job
// number, the environment, the settings, the form, the transferred query
// file and the end of the upload.
TEST(MasterSessionWithNode, TheNodeProgramTakesTheWholeJob) {
  tessolin::errorReporter().setExitOnFatalEnabled(false);
  EngineTree tree;
  const Fields form = with(searchForm(), "DB", "tiny");
  const std::string boundaryLine = std::string("--") + kSearchBoundary;
  const std::string formText = formForNodes(boundaryLine, entriesOf(form));
  const std::filesystem::path local = tree.root() / "F4242.dat.inp.0";
  std::ofstream(local) << nodeFile(
      form, boundaryLine,
      {"1000.5 FROM(500.75,2+) IONS(175.118952:100:1,272.171716:80:1,401.214309:60:1)"});

  StarterOnLoopback starter(tree);
  tessolin::CLUSTER_NODE node;
  std::strcpy(node.address, "127.0.0.1");
  node.port = starter.port();
  NodeSessionJob job;
  job.identityLine = "KORVEX 0 28673 " + std::to_string(kMasterSessionJob);
  job.job = kMasterSessionJob;
  job.environment = {{"CONTENT_LENGTH", std::to_string(formText.size())},
                     {"REQUEST_METHOD", "POST"},
                     {"CONTENT_TYPE", std::string("multipart/form-data; boundary=") +
                                          kSearchBoundary}};
  job.uploadStart.job = kMasterSessionJob;
  job.uploadStart.databaseCount = 1;
  job.instrumentTexts = {"ESI-TRAP"};
  job.form = formText;

  tessolin::kx_socket socket;
  MasterNodeSession session(socket, 0, kMasterSessionJob);
  ASSERT_TRUE(session.connect(node, 0, 0));
  EXPECT_TRUE(session.sendJob(job));
  EXPECT_TRUE(session.sendQueryFile(local.string(), "../data/F4242.inp", node));
  session.end();
  starter.wait();
  EXPECT_EQ(starter.identity, job.identityLine);
  EXPECT_FALSE(std::filesystem::exists(local));
  tessolin::errorReporter().setExitOnFatalEnabled(true);
}

}  // namespace
}  // namespace korvex::test
