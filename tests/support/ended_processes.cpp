/*
 * Adopts orphaned descendants while a ChildReaper lives, and checks by kill with signal 0, which
 * sends nothing, that both processes are gone.
 */
#include "support/ended_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>

namespace korvex::test {

ChildReaper::ChildReaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
ChildReaper::~ChildReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

void expectChildAndGrandchildEnded(const std::string& pidsFile) {
  int child = 0;
  int grandchild = 0;
  std::ifstream(pidsFile) >> child >> grandchild;
  // An unreadable file leaves 0, which waitpid and kill would take as the whole process group.
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  ::waitpid(grandchild, nullptr, 0);
  EXPECT_NE(::kill(child, 0), 0);
  EXPECT_NE(::kill(grandchild, 0), 0);
}

}  // namespace korvex::test
