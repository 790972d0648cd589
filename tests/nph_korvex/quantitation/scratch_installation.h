// Test helper: a scratch installation (config/ with the method tests' small
// Unimod files, html/ with the Unimod schema, cgi/ as the working
// directory) and empty process-wide Unimod configurations and alias table,
// both put back when it goes.
#pragma once

#include <filesystem>
#include <string>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/config/mod_aliases.h"

namespace korvex::test {

inline void resetUnimodTables() {
  for (tessolin::kx_umod_configfile* unimod :
       {tessolin::getUnimodFile(), tessolin::getUnimodFileXL()}) {
    unimod->clearModifications();
    unimod->errs().clear();
  }
  tessolin::getModAliases() = tessolin::CModAliases();
}

// Installs the shipped quantitation schemas under root/html.
inline void installQuantitationSchemas(const std::filesystem::path& root) {
  for (const std::string version : {"1", "2"}) {
    const std::string folder = "html/xmlns/schema/quantitation_" + version;
    std::filesystem::create_directories(root / folder);
    std::filesystem::copy_file(sourceTreePath(folder + "/quantitation_" + version + ".xsd"),
                               root / folder / ("quantitation_" + version + ".xsd"));
  }
}

// Empties the process-wide quantitation configuration (a document without
// methods), so that the next search reads its file again.
inline void forgetQuantitationMethods() {
  tessolin::kx_quant_configfile& quantitation = tessolin::getQuantConfigFile();
  quantitation.setFileName(
      testDataPath("kxparser/configfiles/quantitation/no_method.xml").string().c_str());
  quantitation.setSchemaFileName(
      testDataPath("kxparser/configfiles/quantitation/lenient/quantitation_2.xsd")
          .string()
          .c_str());
  quantitation.read();
  quantitation.errs().clear();
}

class ScratchInstallation {
 public:
  ScratchInstallation() {
    namespace fs = std::filesystem;
    const fs::path data = fs::absolute(testDataDir());
    fs::create_directories(root / "config/unimod");
    fs::create_directories(root / "html/xmlns/schema/unimod_2");
    fs::create_directories(root / "cgi");
    fs::copy_file(data / "kxparser/configfiles/unimod_2_minimal.xsd",
                  root / "html/xmlns/schema/unimod_2/unimod_2.xsd");
    fs::copy_file(data / "nph_korvex/quantitation/unimod_method.xml", root / "config/unimod.xml");
    fs::copy_file(data / "nph_korvex/quantitation/unimod_xl_method.xml",
                  root / "config/unimod_xl.xml");
    m_previousDir = fs::current_path();
    fs::current_path(root / "cgi");
    resetUnimodTables();
  }
  ~ScratchInstallation() {
    std::filesystem::current_path(m_previousDir);
    resetUnimodTables();
  }
  ScratchInstallation(const ScratchInstallation&) = delete;
  ScratchInstallation& operator=(const ScratchInstallation&) = delete;

  TempDir dir;
  std::filesystem::path root = dir / "install";

 private:
  std::filesystem::path m_previousDir;
};

}  // namespace korvex::test
