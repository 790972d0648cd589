/*
 * Hands out shared configuration objects as plain pointers to function-local statics, so callers
 * work on one common instance and must not delete it. Only readEngineConfiguration also calls
 * readFile.
 */
#include "nph_korvex/params/engine_accessors.h"

#include <mutex>

#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"
#include "kxparser/configfiles/chemistry/kx_enzymefile.h"
#include "kxparser/configfiles/chemistry/kx_fragrulesfile.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"

namespace korvex {

namespace {
constexpr int kConfigurationWaitSeconds = 10;
}

tessolin::kx_enzymefile* getEnzymeFile() {
  static tessolin::kx_enzymefile file;
  return &file;
}

tessolin::kx_fragrulesfile* getFragRulesFile() {
  static tessolin::kx_fragrulesfile file;
  return &file;
}

tessolin::kx_crosslinking_configfile* getCrosslinkingConfigFile() {
  static tessolin::kx_crosslinking_configfile file;
  return &file;
}

tessolin::kx_datfile* readEngineConfiguration() {
  static std::once_flag read;
  tessolin::kx_datfile* file = tessolin::getDatFile();
  // Concurrent first callers wait here until the read is done; if it throws, the flag stays unset
  // and the next call tries again.
  std::call_once(read, [file] {
    file->setFileWaitSeconds(kConfigurationWaitSeconds);
    file->readFile();
  });
  return file;
}

}  // namespace korvex
