// One database line of the Processors section of korvex.dat: the database
// and the logical processors its search threads run on, in file order.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessolin {

class kx_dbprocessors {
 public:
  explicit kx_dbprocessors(std::string databaseName = std::string())
      : m_databaseName(std::move(databaseName)) {}

  std::string getDatabaseName() const { return m_databaseName; }
  int getNumberOfProcessors() const { return static_cast<int>(m_processors.size()); }
  // i in 0 .. getNumberOfProcessors() - 1.
  int getProcessor(int i) const { return m_processors[i]; }
  void addProcessor(int processor) { m_processors.push_back(processor); }

 private:
  std::string m_databaseName;
  std::vector<int> m_processors;
};

}  // namespace tessolin
