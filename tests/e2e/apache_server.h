// Apache httpd serving an EngineTree's cgi/ folder on 127.0.0.1: a private
// configuration in the tree (its own ServerRoot, a free port, error log, pid
// file and mod_cgid with a ScriptAlias onto cgi/ holding a copy of the
// program under test, and the tree's help/ pages under /korvex/help/). The server is started directly, waited for until its
// port answers, and stopped by the process id in its pid file when the
// object goes away, also when a test fails half way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "e2e/engine_tree.h"

namespace korvex::test {

class ApacheServer {
 public:
  // Why no server can be started here (apache2 or its modules missing), or
  // nothing when one can.
  static std::optional<std::string> unavailableReason();

  // Starts the server; failures are test failures and leave started() false.
  explicit ApacheServer(const EngineTree& tree);
  ~ApacheServer();
  ApacheServer(const ApacheServer&) = delete;
  ApacheServer& operator=(const ApacheServer&) = delete;

  bool started() const { return m_pid > 0; }
  int port() const { return m_port; }
  // http://127.0.0.1:<port>/korvex/cgi/<script>
  std::string scriptUrl(const std::string& script) const;
  // http://127.0.0.1:<port>/korvex/help, serving the tree's help/ folder.
  std::string helpUrl() const;
  std::string errorLog() const;

 private:
  void start(const EngineTree& tree);
  void writeConfiguration(const EngineTree& tree) const;
  bool waitUntilAnswering() const;
  int readPidFile() const;

  std::filesystem::path m_serverRoot;
  int m_port = 0;
  int m_pid = 0;
};

}  // namespace korvex::test
