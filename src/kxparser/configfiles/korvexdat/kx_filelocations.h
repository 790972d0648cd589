// Paths of the configuration files that korvex.dat does not hold itself: the
// modification file, the enzymes file, the frequencies file and the cluster
// node list. They are fixed relative to the engine's working directory.
#pragma once

#include <string>

#include "kxparser/common/kx_customproperty.h"

namespace tessolin {

class kx_filelocations : public kx_customproperty {
 public:
  kx_filelocations();

  std::string getModFile() const { return m_modFile; }
  std::string getEnzymesFile() const { return m_enzymesFile; }
  std::string getFrequenciesFile() const { return m_frequenciesFile; }
  std::string getNodeListFile() const { return m_nodeListFile; }

  void defaultValues();

 private:
  std::string m_modFile;
  std::string m_enzymesFile;
  std::string m_frequenciesFile;
  std::string m_nodeListFile;
};

}  // namespace tessolin
