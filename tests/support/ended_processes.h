// Checking that a command ended under a time limit left nothing running.
// While a ChildReaper lives, orphaned descendants of this process become its
// children, so that a killed grandchild can be reaped instead of lingering
// as a zombie (which would still answer kill(pid, 0)).
#pragma once

#include <string>

namespace korvex::test {

class ChildReaper {
 public:
  ChildReaper();
  ~ChildReaper();
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;
};

// Reads "CHILD GRANDCHILD" from pidsFile (as `echo $$ $!` writes it), reaps
// the grandchild and expects neither process to exist any more.
void expectChildAndGrandchildEnded(const std::string& pidsFile);

}  // namespace korvex::test
