/*
 * Lays out the sandbox folders, runs test code in a child from cgi/ and afterwards reads what it
 * left in logs/.
 */
#include "tessolin/engine_sandbox.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace korvex::test {

EngineSandbox::EngineSandbox() {
  for (const char* folder : {"cgi", "config", "logs"}) {
    std::filesystem::create_directories(m_dir / folder);
  }
}

ChildOutcome EngineSandbox::run(const std::function<void()>& body) const {
  return runInChild(cgi(), body);
}

std::string EngineSandbox::log(const std::string& name) const {
  std::ifstream file(logs() / name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

int EngineSandbox::timesLogged(int number) const {
  char tag[16];
  // Five digits with leading zeros, so 143 becomes "[M00143 "; the closing blank ends the number,
  // and the longest int still fits 16 bytes.
  std::snprintf(tag, sizeof tag, "[M%05d ", number);
  const std::string log = errorLog();
  int count = 0;
  for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace korvex::test
