// A directory laid out as the engine expects around its CGI directory
// (cgi/, config/, logs/), in which test code runs in a forked child with cgi/
// as its working directory, so that numbered messages land in the sandbox's
// logs/errorlog.txt and a fatal message ends only the child.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"
#include "tessolin/forked_child.h"

namespace korvex::test {

class EngineSandbox {
 public:
  EngineSandbox();

  const std::filesystem::path& root() const { return m_dir.path(); }
  std::filesystem::path cgi() const { return m_dir / "cgi"; }
  std::filesystem::path config() const { return m_dir / "config"; }
  std::filesystem::path logs() const { return m_dir / "logs"; }

  ChildOutcome run(const std::function<void()>& body) const;

  // A file in logs/ as the child left it ("" when there is none).
  std::string log(const std::string& name) const;
  std::string errorLog() const { return log("errorlog.txt"); }
  // How often message number was written to the error log.
  int timesLogged(int number) const;

 private:
  TempDir m_dir;
};

}  // namespace korvex::test
