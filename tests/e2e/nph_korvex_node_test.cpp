// nph-korvex as a cluster node: the program started the way the node-side
// starter starts it, with the master's connection as descriptor 3, against
// the scripted master.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/engine_tree.h"
#include "platform/socket.h"
#include "support/scripted_master.h"

extern char** environ;

namespace korvex::test {
namespace {

const std::string kNodeAck = tessolin::kAcknowledgement;

// Runs the program in tree's cgi/ with connection as descriptor 3 and the
// environment given; its exit status.
int runNode(const EngineTree& tree, int connection, const std::string& modeWord,
            const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, connection, 3);
  posix_spawn_file_actions_addchdir_np(&actions, tree.cgi().c_str());
  const std::string program = programPath();
  std::vector<std::string> arguments = {"nph-korvex", modeWord, "0", "3", "0", "77", "1", "0",
                                        "0", "5000"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = environment;
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NphKorvexNode, TakesTheMastersCommandsOnItsConnection) {
  EngineTree tree;
  int fds[2];
  int error = 0;
  ASSERT_TRUE(platform::makeSocketPair(fds, error));
  ScriptedMaster master;
  master.read()
      .send("ENVSTART").read()
      .send("JOBNUMBER 0 0 0").read()
      .send("ENVSTART").read()
      .send("ENV CONTENT_LENGTH 10").read()
      .send("ENVEND").read()
      .send("INSTRUMENTQUERY 256").read()
      .send("UPLOADFORM 0").read();
  master.start(fds[1]);
  const int status = runNode(tree, fds[0], "28673", {"PATH=/usr/bin:/bin"});
  platform::closeSocketDescriptor(fds[0]);
  master.join();
  // The connection closed before the upload ended: the run stops there.
  EXPECT_NE(status, -1);
  EXPECT_EQ(master.received,
            (std::vector<std::string>{kNodeAck, "Error", "Error", kNodeAck, kNodeAck, kNodeAck,
                                      "Error", "Error"}));
}

TEST(NphKorvexNode, RefusesANodeModeWordFromAWebRequest) {
  EngineTree tree;
  int fds[2];
  int error = 0;
  ASSERT_TRUE(platform::makeSocketPair(fds, error));
  ScriptedMaster master;
  master.read();
  master.start(fds[1]);
  runNode(tree, fds[0], "28673", {"PATH=/usr/bin:/bin", "GATEWAY_INTERFACE=CGI/1.1"});
  platform::closeSocketDescriptor(fds[0]);
  master.join();
  EXPECT_TRUE(master.received.empty());
}

}  // namespace
}  // namespace korvex::test
