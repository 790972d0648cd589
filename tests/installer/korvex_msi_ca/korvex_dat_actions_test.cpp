// UpdateKorvexDat and its deferred entries through msi-host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "installer/korvex_msi_ca/product_actions.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

class UpdateKorvexDat : public ProductActions {
 protected:
  fs::path korvexDat() const { return config() / "korvex.dat"; }
  void installShipped() { fs::copy_file(shippedKorvexDat(), korvexDat()); }
  std::string callingLine(const std::string& existing, const std::string& accounts,
                          const std::string& flags, const std::string& choices = "0, 0") const {
    return "UpdateKorvexDatDeferred:  Calling updateForInstaller(\"" + shippedKorvexDat() +
           "\", \"" + existing + "\", NULL, \"" + tree() + "/\", \"http://localhost/korvex/\", \"" +
           tree() + "/sequence/\", " + choices + ", " + accounts + ", " + flags + ")";
  }
  // The engine's reader takes the file without an error.
  void expectReadable() const {
    tessolin::kx_datfile datFile(korvexDat().string().c_str(), 0);
    EXPECT_TRUE(datFile.isOk()) << datFile.lastText();
  }
};

TEST_F(UpdateKorvexDat, AFirstInstallationWritesTheAccountsAndKeepsNoCopy) {
  const ActionRun run = this->run({"UpdateKorvexDat"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(run.logged(callingLine("", "\"www-data\", \"root\"", "88"))) << run.log;
  // The fourteen items every entry gets, in order.
  EXPECT_EQ(run.property("UpdateKorvexDatExec"),
            shippedKorvexDat() + "|" + korvexDat().string() + "|" + tree() +
                "/|http://localhost/korvex/|" + tree() +
                "/sequence/|0|0|www-data|root|136|EcoliK12||Library|");
  EXPECT_NE(readFile(korvexDat()).find("NTIUserGroup www-data"), std::string::npos);
  EXPECT_FALSE(fs::exists(config() / "korvex.dat.tmp"));
  EXPECT_FALSE(fs::exists(config() / "korvex.dat.bak"));
  expectReadable();

  fs::remove(korvexDat());
  const ActionRun cluster =
      this->run({"KORVEX_USE_CLUSTER_MODE_SET=1", "KORVEX_USE_CLUSTER_MODE=1", "UpdateKorvexDat"});
  EXPECT_TRUE(cluster.logged(callingLine("", "\"www-data\", \"root\"", "88", "1, 0")))
      << cluster.log;
}

// The web server's programs read korvex.dat through config/'s group: a
// first installation gives it the folder's group and mode 0640, whatever
// group the installer runs in; an upgrade keeps what its administrator set.
TEST_F(UpdateKorvexDat, AFirstInstallationGivesTheFileTheConfigurationsGroupAndMode) {
  struct stat folder {};
  ASSERT_EQ(::stat(config().c_str(), &folder), 0);
  // Another group than the installer's own, where the test may set one.
  const gid_t group = ::geteuid() == 0 ? 1 : folder.st_gid;
  ASSERT_EQ(::chown(config().c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(config().c_str(), 0750), 0);  // no set-group-id to lean on

  const ActionRun run = this->run({"UpdateKorvexDat"});
  ASSERT_EQ(run.result, 0u) << run.log;
  struct stat file {};
  ASSERT_EQ(::stat(korvexDat().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0640u);
  EXPECT_EQ(file.st_gid, group);
  expectReadable();

  fs::permissions(korvexDat(), fs::perms(0644));
  const ActionRun upgrade = this->run({"UpdateKorvexDat"});
  ASSERT_EQ(upgrade.result, 0u) << upgrade.log;
  EXPECT_EQ(fs::status(korvexDat()).permissions(), fs::perms(0644));
}

TEST_F(UpdateKorvexDat, AnUpgradeMergesOptionalChangesAndCommitsTheOldFileAsBackup) {
  installShipped();
  const ActionRun run = this->run({"UpdateKorvexDat"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(run.logged(callingLine(korvexDat().string(), "\"\", \"\"", "fbf3"))) << run.log;
  EXPECT_TRUE(run.logged("UpdateKorvexDatDeferred:  Moving file \"" + korvexDat().string() +
                         ".tmp\" to \"" + korvexDat().string() + ".bak\""))
      << run.log;
  EXPECT_EQ(readFile(config() / "korvex.dat.bak"), readFile(shippedKorvexDat()));
  EXPECT_FALSE(fs::exists(config() / "korvex.dat.tmp"));
  expectReadable();

  const ActionRun cluster =
      this->run({"KORVEX_USE_CLUSTER_MODE_SET=1", "UpdateKorvexDat"}, {.apache = "2 2"});
  EXPECT_TRUE(cluster.logged(callingLine(korvexDat().string(), "\"\", \"\"", "fbfb", "0, 1")))
      << cluster.log;
}

TEST_F(UpdateKorvexDat, ANewlyInstalledDefaultDatabaseMovesToItsChosenDirectory) {
  installShipped();
  const ActionRun run = this->run({"UpdateKorvexDat"}, {.database = "2 3"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(run.logged(callingLine(korvexDat().string(), "\"\", \"\"", "fbf7"))) << run.log;
  const std::string newPath = tree() + "/newdb/EcoliK12_*.fasta";
  EXPECT_TRUE(
      run.logged("UpdateKorvexDatDeferred:  Changing path for EcoliK12 database from "
                 "\"../sequence/EcoliK12/current/EcoliK12_*.fasta\" to \"" +
                 newPath + "\""))
      << run.log;
  EXPECT_NE(readFile(korvexDat()).find("\nEcoliK12\t" + newPath + "\tAA\t"), std::string::npos);
  expectReadable();
}

TEST_F(UpdateKorvexDat, ANewlyInstalledSpectralLibraryMustBeInTheFile) {
  installShipped();
  const ActionRun run = this->run({"UpdateKorvexDat"}, {.library = "2 3"});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_TRUE(run.property("UpdateKorvexDatExec")
                  .ends_with("|65523|EcoliK12||Library|" + tree() + "/newlib/"))
      << run.property("UpdateKorvexDatExec");
  EXPECT_TRUE(run.logged(
      "UpdateKorvexDatDeferred:  Can't locate Library entry in korvex.dat  (0x80004005)"))
      << run.log;
  EXPECT_EQ(readFile(korvexDat()), readFile(shippedKorvexDat()));
}

TEST_F(UpdateKorvexDat, TheSameDirectoryChangesNothingAndLogsNothing) {
  installShipped();
  const ActionRun run =
      this->run({"SeqDBCurrentDir__EcoliK12=../sequence/EcoliK12/current/", "UpdateKorvexDat"},
                {.database = "2 3"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_EQ(run.log.find("Changing path"), std::string::npos) << run.log;
  EXPECT_NE(
      readFile(korvexDat()).find("\nEcoliK12\t../sequence/EcoliK12/current/EcoliK12_*.fasta\t"),
      std::string::npos);
}

TEST_F(UpdateKorvexDat, AMissingDatabaseFailsAndRollsTheFileBack) {
  installShipped();
  const ActionRun run = this->run(
      {"UpdateKorvexDat_SeqDBName=Missing", "SeqDBCurrentDir__Missing=/srv/db/", "UpdateKorvexDat"},
      {.database = "2 3"});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_TRUE(run.logged(
      "UpdateKorvexDatDeferred:  Can't locate Missing entry in korvex.dat  (0x80004005)"))
      << run.log;
  EXPECT_EQ(readFile(korvexDat()), readFile(shippedKorvexDat()));
  EXPECT_FALSE(fs::exists(config() / "korvex.dat.tmp"));
}

TEST_F(UpdateKorvexDat, UnderDatabaseManagerControlPathsAreNotChanged) {
  writeFile(korvexDat(), "#  WARNING: Do not edit this file to make changes to        #\n" +
                             readFile(shippedKorvexDat()));
  const ActionRun run = this->run({"UpdateKorvexDat"}, {.database = "2 3"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(
      run.logged("UpdateKorvexDatDeferred:  korvex.dat under Database Manager control, so NOT "
                 "changing path for "
                 "EcoliK12 database from \"../sequence/EcoliK12/current/EcoliK12_*.fasta\" to \"" +
                 tree() + "/newdb/EcoliK12_*.fasta\""))
      << run.log;

  const ActionRun missing = this->run(
      {"UpdateKorvexDat_SeqDBName=Missing", "SeqDBCurrentDir__Missing=/srv/db/", "UpdateKorvexDat"},
      {.database = "2 3"});
  EXPECT_EQ(missing.result, 0u) << missing.log;
}

TEST_F(UpdateKorvexDat, AFailedMergeLeavesTheFileUntouched) {
  installShipped();
  const ActionRun run =
      this->run({"UpdateKorvexDat"}, {.templateFile = (m_work / "missing.dat").string()});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_NE(run.log.find("UpdateKorvexDatDeferred:  Can't create new korvex.dat: "),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("UpdateKorvexDatDeferred:  kxparser [1:"), std::string::npos) << run.log;
  EXPECT_EQ(readFile(korvexDat()), readFile(shippedKorvexDat()));
  EXPECT_FALSE(fs::exists(config() / "korvex.dat.tmp"));
}

TEST_F(UpdateKorvexDat, ABlankInAPathFailsTheImmediateAction) {
  const ActionRun run = this->run({"KORVEX_WEB_ROOT_DIR=/srv/web root/", "UpdateKorvexDat"});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_TRUE(run.logged(
      "UpdateKorvexDat:  Path name may not contain spaces: /srv/web root/  (0x80070057)"))
      << run.log;
  EXPECT_FALSE(fs::exists(korvexDat()));
}

TEST_F(UpdateKorvexDat, TheDeferredEntryNeedsFourteenItemsAndNumbers) {
  installShipped();
  const std::string thirteen = "t|" + korvexDat().string() + "|r|u|s|0|0|a|b|34|n||l";
  EXPECT_EQ(callEntry("UpdateKorvexDatDeferred", 1025, thirteen), 1603u);
  EXPECT_TRUE(entryLogged("UpdateKorvexDatDeferred:  Missing or incomplete CA data  (0x80070057)"));

  const std::string hexFlags = "t|" + korvexDat().string() + "|r|u|s|0|0|a|b|fbf3|n||l|";
  EXPECT_EQ(callEntry("UpdateKorvexDatDeferred", 1025, hexFlags), 1603u);
  EXPECT_FALSE(fs::exists(config() / "korvex.dat.tmp"));
}

}  // namespace
}  // namespace korvex::test
