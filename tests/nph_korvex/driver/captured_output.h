// A temporary file that stands in for standard output in reporter tests.
#pragma once

#include <cstdio>
#include <string>

namespace korvex::test {

class CapturedOutput {
 public:
  CapturedOutput() : m_file(std::tmpfile()) {}
  ~CapturedOutput() { std::fclose(m_file); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::FILE* file() const { return m_file; }
  // Everything written so far.
  std::string text() const {
    std::fflush(m_file);
    std::rewind(m_file);
    std::string all;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) all.append(buffer, n);
    return all;
  }

 private:
  std::FILE* m_file;
};

}  // namespace korvex::test
