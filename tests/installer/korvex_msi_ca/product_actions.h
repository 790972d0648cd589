// The product's configuration actions run by msi-host in this process, from
// the real library (KORVEX_MSI_CA_LIBRARY, dlopened by the host), on an
// installation folder with config/ and sequence/: the fixture
// tests/data/installer/korvex_msi_ca/actions.session filled in for it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvex::test {

struct ActionRun {
  unsigned result = 0;
  std::string log;

  bool logged(const std::string& line) const;
  // The property's value at the end, "<unset>" when it has none.
  std::string property(const std::string& name) const;
};

class ProductActions : public testing::Test {
 protected:
  void SetUp() override;

  struct Session {
    std::string apache = "2 3";    // ApacheWeb: will be installed
    std::string database = "3 3";  // the default database's component: installed
    std::string library = "3 3";   // the spectral library's component: installed
    std::string templateFile = "";  // the shipped korvex.dat unless set
    std::string fixture = "actions.session";  // under tests/data/installer/korvex_msi_ca
    std::vector<std::pair<std::string, std::string>> fill = {};  // further @NAME@ and their text
  };
  ActionRun run(const std::vector<std::string>& settingsThenActions, const Session& session);
  ActionRun run(const std::vector<std::string>& settingsThenActions) { return run(settingsThenActions, {}); }

  // Calls an export of the library directly as a script entry of the type
  // (1025 execute, 1281 rollback, 1537 commit) with the CustomActionData.
  unsigned callEntry(const char* exportName, unsigned type, const std::string& data);
  bool entryLogged(const std::string& line) const;

  std::filesystem::path config() const { return m_tree / "config"; }
  std::string tree() const { return m_tree.path().string(); }
  static std::string shippedKorvexDat();

  TempDir m_tree;
  TempDir m_work;
  std::vector<std::string> m_entryLog;
};

}  // namespace korvex::test
