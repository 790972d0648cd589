// One installation for IIS run by the msi-host program through both action
// libraries, with the real iis_probe extracted from the Binary table: the
// web address found from the chosen site's binding reaches korvex.dat, as
// the engine's reader gives it back, and the store file ends with the
// virtual directory configured.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "support/installer_log.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

std::string PropertyOf(const ProgramRun& run, const std::string& name) {
  return installerLogProperty(run.output, name);
}

TEST(IISInstallation, TheChosenSitesAddressReachesKorvexDatAndTheDirectoryIsConfigured) {
  TempDir tree;
  TempDir work;
  fs::create_directories(tree / "config");
  fs::create_directories(tree / "sequence");
  // The release's template with the results address under the web address.
  std::string templateText = readFile(sourceTreePath("config/korvex.dat"));
  const std::string shipped = "ResultsFullURL http://localhost/korvex/cgi/korvex-report\n";
  const std::size_t results = templateText.find(shipped);
  ASSERT_NE(results, std::string::npos);
  templateText.replace(results, shipped.size(), "ResultsFullURL ###URL###/cgi/korvex-report\n");
  writeFile(work / "not.korvex.dat", templateText);

  for (const char* file : {"registry.reg", "store.ini"})
    fs::copy_file(testDataPath(std::string("installer/iis_install/") + file), work / file);
  std::string session = readFile(testDataPath("installer/iis_install/install.session"));
  replaceAll(session, "@TREE@", tree.path().string());
  replaceAll(session, "@TEMPLATE@", (work / "not.korvex.dat").string());
  writeFile(work / "install.session", session);

  ASSERT_EQ(::setenv("KORVEX_IIS_STORE", (work / "store.ini").c_str(), 1), 0);
  const ProgramRun run = runProgram(builtProgram("KORVEX_MSI_HOST"),
                                    {(work / "install.session").string(), "GetIISVersion", "GetDNSComputerName",
                                     "CheckIISProps", "QueryIISConfig", "ParseIISConfig", "UpdateKorvexDat",
                                     "KorvexIISConfig"});
  ::unsetenv("KORVEX_IIS_STORE");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(PropertyOf(run, "IISVersion"), "1000");
  EXPECT_NE(run.output.find("QueryIISConfig:  Got binding: https *:8443:\n"), std::string::npos) << run.output;
  EXPECT_EQ(PropertyOf(run, "KORVEX_IIS_WEB_SITE_NAME"), "Korvex Site");
  const std::string address = "https://" + PropertyOf(run, "DNSComputerName") + ":8443/korvex";
  EXPECT_EQ(PropertyOf(run, "KORVEX_WEB_URL"), address) << run.output;
  EXPECT_FALSE(fs::exists(PropertyOf(run, "QueryIISConfig_OutputFile"))) << "the exchange file is consumed";

  tessolin::kx_datfile korvexDat((tree / "config" / "korvex.dat").string().c_str(), 0);
  ASSERT_TRUE(korvexDat.isOk()) << korvexDat.lastText();
  EXPECT_EQ(korvexDat.getKorvexOptions()->getResultsFullURL(), address + "/cgi/korvex-report");

  const std::string store = readFile(work / "store.ini");
  EXPECT_NE(store.find("CGITimeout=86400\n"), std::string::npos) << store;
  EXPECT_NE(store.find("WebSvcExtRestrictionList=1,/usr/bin/perl,1,Perl,Perl CGI\n"), std::string::npos) << store;
}

}  // namespace
}  // namespace korvex::test
