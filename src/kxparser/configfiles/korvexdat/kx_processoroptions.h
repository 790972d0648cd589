// The Processors section of korvex.dat: the logical processors the search may
// use at all (ProcessorSet) and, per database line, the processors that
// database's threads run on.
#pragma once

#include <vector>

#include "kxparser/configfiles/kx_configsection.h"
#include "kxparser/configfiles/korvexdat/kx_dbprocessors.h"

namespace tessolin {

class kx_processoroptions : public kx_configsection {
 public:
  kx_processoroptions();

  int getNumberOfProcessorSet() const { return static_cast<int>(m_processorSet.size()); }
  // i in 0 .. getNumberOfProcessorSet() - 1.
  int getProcessorSet(int i) const { return m_processorSet[i]; }
  void addToProcessorSet(int processor) { m_processorSet.push_back(processor); }

  int getNumberOfDatabaseEntries() const { return static_cast<int>(m_databases.size()); }
  // i in 0 .. getNumberOfDatabaseEntries() - 1.
  const kx_dbprocessors* getDatabaseProcessors(int i) const { return &m_databases[i]; }
  void addDatabaseProcessors(const kx_dbprocessors& entry) { m_databases.push_back(entry); }

  void defaultValues();

 private:
  std::vector<int> m_processorSet;
  std::vector<kx_dbprocessors> m_databases;
};

}  // namespace tessolin
