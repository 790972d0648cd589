// A CountedFile in a temporary directory whose lines a test reads back.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "nph_korvex/output/counted_file.h"
#include "support/temp_dir.h"

namespace korvex::test {

class SectionText {
 public:
  SectionText() { file.open((dir / "section.txt").string(), "w", false); }
  // Closes the file and gives its lines (the file can't be written after).
  std::vector<std::string> lines() {
    file.close();
    std::ifstream in(dir / "section.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The value of the first line with key, or "<absent>".
  std::string value(const std::string& key) {
    if (!m_read) {
      m_lines = lines();
      m_read = true;
    }
    for (const std::string& line : m_lines) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<absent>";
  }

  TempDir dir;
  CountedFile file;

 private:
  bool m_read = false;
  std::vector<std::string> m_lines;
};

}  // namespace korvex::test
