// Reads korvex.dat texts written inside a test, in a fresh directory, and
// lists the message numbers the reading left.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin::test {

// Every section whose absence draws a message, empty.
inline constexpr const char* kRequiredSections =
    "Databases\nend\nWWW\nend\nPARSE\nend\nCluster\nend\nUniGene\nend\nOptions\nend\nCron\nend\n";

class DatFileTest : public testing::Test {
 protected:
  // Reads text as korvex.dat; withRequired appends the required sections so
  // that only the messages of the text itself remain.
  kx_datfile& read(const std::string& text, bool withRequired = true) {
    m_path = (m_dir / "korvex.dat").string();
    korvex::test::writeFile(m_path, withRequired ? text + kRequiredSections : text);
    m_datFile = std::make_unique<kx_datfile>(m_path.c_str(), 0);
    return *m_datFile;
  }

  std::vector<int> numbers() const {
    std::vector<int> result;
    for (int i = 1; i <= m_datFile->count(); ++i) result.push_back(m_datFile->numberAt(i));
    return result;
  }

  korvex::test::TempDir m_dir;
  std::string m_path;
  std::unique_ptr<kx_datfile> m_datFile;
};

}  // namespace tessolin::test
