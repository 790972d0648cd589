// korvex-node-starter as korvex-node.socket runs it: systemd-socket-activate
// --accept on a loopback port, one starter per connection, in an
// installation's cgi/, with the built nph-korvex behind it. Shared by the
// tests of the starter and of the loopback cluster.
#pragma once

#include <cstdint>
#include <string>

#include "e2e/engine_tree.h"

namespace korvex::test {

// The value of an environment variable, "" when unset.
std::string environmentPath(const char* name);
// The program of that name in PATH, or "".
std::string findInPath(const std::string& name);

// systemd-socket-activate serving tree's cgi/ with the starter, which runs
// the built nph-korvex; stopped with everything it started.
class ActivatedStarter {
 public:
  explicit ActivatedStarter(const EngineTree& tree);
  ~ActivatedStarter();
  ActivatedStarter(const ActivatedStarter&) = delete;
  ActivatedStarter& operator=(const ActivatedStarter&) = delete;

  bool listening() const { return m_listening; }
  std::uint16_t port() const { return m_port; }
  // A connection to the listener; -1 when refused.
  int connect() const;

 private:
  int m_pid = -1;
  std::uint16_t m_port = 0;
  bool m_listening = false;
};

}  // namespace korvex::test
