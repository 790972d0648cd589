// The installer's merge of korvex.dat: how it starts, the Taxonomy_, PARSE,
// WWW, Cron and Cluster changes, and a file under Database Manager control.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "installer_merge_fixture.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;
using test::InstalledFile;

constexpr const char* kEstLines =
    "EST_human\t../sequence/EST_human/EST_human_*.fasta\tNA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t0\t0\n"
    "EST_mouse\t../sequence/EST_mouse/EST_mouse_*.fasta\tNA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t0\t0\n";

std::string taxonomySections(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += "Taxonomy_" + std::to_string(n) + "\nEnabled 0\nend\n";
  return text;
}

std::vector<std::string> linesOf(const kx_customproperty& section) {
  std::vector<std::string> lines;
  for (int i = 0; i < section.propertyCount(); ++i) lines.push_back(section.lineAt(i));
  return lines;
}

class MergeStart : public test::InstallerMergeTest {};

TEST_F(MergeStart, RootAddressIsNormalisedAndTasksRunOnTheSystemPerl) {
  m_inputs.webRoot = "/srv/korvex//";
  m_inputs.webUrl = "http://korvexhost/korvex//";
  InstalledFile file;
  file.cron =
      "0 1 * * * perl dbman_process_tasks.pl -x\n"
      "5 1 * * * /usr/bin/perl  dbman_process_tasks.pl -y\n"
      "7 1 * * * C:\\inetpub\\korvex\\perl64\\bin\\perl.exe  dbman_process_tasks.pl -z\n"
      "9 1 * * * cleanup.pl\n";
  ASSERT_TRUE(merge(file.text(), kx_datfile::kMergeCronPerl | kx_datfile::kMergeOptionKeys))
      << m_errors.lastText();

  const kx_korvexoptions& options = *m_merged.getKorvexOptions();
  EXPECT_EQ(options.valueOf("InterFileBasePath"), "/srv/korvex/data");
  EXPECT_EQ(options.valueOf("ResultsFullURL"), "http://korvexhost/korvex/cgi/korvex-report");
  const std::vector<std::string> cron = linesOf(*m_merged.getCronOptions());
  // A job already on the system Perl is left alone; one that names another
  // interpreter (a Windows installation's) is moved to it.
  EXPECT_EQ(cron, (std::vector<std::string>{
                      "0 1 * * * /usr/bin/perl  dbman_process_tasks.pl -x",
                      "5 1 * * * /usr/bin/perl  dbman_process_tasks.pl -y",
                      "7 1 * * * /usr/bin/perl   dbman_process_tasks.pl -z",
                      "9 1 * * * cleanup.pl"}));
  EXPECT_EQ(m_merged.getCronOptions()->getJob(0)->getCommand(),
            "/usr/bin/perl  dbman_process_tasks.pl -x");
}

TEST_F(MergeStart, WithoutAHostNameNothingHappens) {
  m_merged.setHostNameSource([] { return std::string(); });
  EXPECT_FALSE(merge(InstalledFile().text(), 0xFFFF));
  EXPECT_EQ(numbers(), std::vector<int>{6147});
  EXPECT_EQ(m_errors.severityAt(1), 1);
  EXPECT_EQ(m_merged.getFileName(), "");
  EXPECT_FALSE(m_merged.getDatabases()->isSectionAvailable());
}

TEST_F(MergeStart, ATemplateErrorIsAppendedAndStopsTheMerge) {
  m_inputs.templateFile = (m_root / "missing.dat").string();
  EXPECT_FALSE(merge(InstalledFile().text(), 0));
  EXPECT_FALSE(m_errors.isOk());
  EXPECT_TRUE(texts(66050).empty());
  EXPECT_FALSE(m_merged.getDatabases()->isSectionAvailable());
}

TEST_F(MergeStart, RecordsBothFilesThenTheThreads) {
  ASSERT_TRUE(merge(InstalledFile().text(), 0));
  EXPECT_EQ(numbers(), (std::vector<int>{66050, 66051, 66049}));
  EXPECT_EQ(m_errors.textAt(1), "Successfully loaded not.korvex.dat from " + m_inputs.templateFile);
  EXPECT_EQ(m_errors.textAt(2),
            "Successfully loaded existing korvex.dat from " + m_inputs.existingFile);
  EXPECT_EQ(m_errors.textAt(3), "Setting number of threads to -1");
}

TEST_F(MergeStart, AFreshInstallationStartsFromTheTemplate) {
  m_inputs.usersGroup = "korvex-users";
  m_inputs.adminsGroup = "korvex-admins";
  ASSERT_TRUE(merge(std::nullopt, 0)) << m_errors.lastText();
  const kx_databases& databases = *m_merged.getDatabases();
  ASSERT_EQ(databases.getNumberOfDatabases(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(databases.getDatabase(i)->getThreads(), -1);
  EXPECT_EQ(databases.getDatabase(0)->getPath(),
            m_inputs.sequenceDir + "/SwissProt/SwissProt_*.fasta");
  EXPECT_EQ(m_merged.getKorvexOptions()->getNTIUserGroup(), "korvex-users");
  EXPECT_EQ(m_merged.getKorvexOptions()->getNTMonitorGroup(), "korvex-admins");
  EXPECT_EQ(texts(66057), (std::vector<std::string>{
                              "Set the value of NTIUserGroup to korvex-users in the options "
                              "section of korvex.dat",
                              "Set the value of NTMonitorGroup to korvex-admins in the options "
                              "section of korvex.dat"}));
  EXPECT_EQ(m_merged.getUniGeneOptions()->lineAt(0), "Home " + m_root.path().string() + "/unigene");
}

class MergeSections : public test::InstallerMergeTest {};

TEST_F(MergeSections, MissingTaxonomySectionsComeFromTheTemplate) {
  InstalledFile file;
  file.databases = kEstLines;
  file.extraSections = taxonomySections({1, 2, 3, 4, 5, 6, 7, 8, 9, 12});
  ASSERT_TRUE(merge(file.text(), kx_datfile::kMergeTaxonomy | kx_datfile::kMergeEstTaxonomy));
  EXPECT_EQ(texts(66052), (std::vector<std::string>{"Appended taxonomy section 10",
                                                    "Appended taxonomy section 11"}));
  EXPECT_NE(m_merged.getTaxonomyRules(10), nullptr);
  EXPECT_NE(m_merged.getTaxonomyRules(11), nullptr);
  EXPECT_EQ(m_merged.getDatabases()->getDatabase(0)->getTaxonomyIndex(), 10);
  EXPECT_EQ(m_merged.getDatabases()->getDatabase(1)->getTaxonomyIndex(), 11);
  EXPECT_EQ(texts(66054), (std::vector<std::string>{"Changed taxonomy entry for EST_human",
                                                    "Changed taxonomy entry for EST_mouse"}));
}

TEST_F(MergeSections, AnEstDatabaseKeepsItsTaxonomyWhenTheSectionWasThereBefore) {
  InstalledFile file;
  file.databases = kEstLines;
  file.extraSections = taxonomySections({10});
  ASSERT_TRUE(merge(file.text(), kx_datfile::kMergeTaxonomy | kx_datfile::kMergeEstTaxonomy));
  EXPECT_EQ(m_merged.getDatabases()->getDatabase(0)->getTaxonomyIndex(), 0);
  EXPECT_EQ(m_merged.getDatabases()->getDatabase(1)->getTaxonomyIndex(), 11);
  EXPECT_EQ(texts(66054), std::vector<std::string>{"Changed taxonomy entry for EST_mouse"});
}

TEST_F(MergeSections, MissingParseRulesAreCopied) {
  ASSERT_TRUE(merge(InstalledFile().text(), kx_datfile::kMergeParseRules));
  EXPECT_EQ(texts(66055),
            (std::vector<std::string>{"Added parse rule number 6", "Added parse rule number 7",
                                      "Added parse rule number 9"}));
  const std::vector<std::string> lines = linesOf(*m_merged.getParseOptions());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "RULE_6\t\t\">..|[^|]*|\\([^ ]*\\)\"");
  EXPECT_EQ(m_merged.getParseOptions()->getParseRule(9)->getNameString(), ">gi|\\([0-9]*\\)");
}

TEST_F(MergeSections, SwissProtWebLinksComeOnlyWithAnAddedSwissProt) {
  ASSERT_TRUE(merge(InstalledFile().text(), kx_datfile::kMergeSwissProt));
  const kx_wwwoptions& www = *m_merged.getWWWOptions();
  ASSERT_EQ(www.propertyCount(), 2);
  EXPECT_EQ(www.lineAt(0),
            "SwissProt_SEQ \"1\"\t\"korvexhost\"\t\"80\"\t\"/cgi/getseq.pl?#ACCESSION#\"");
  EXPECT_EQ(www.nameAt(1), "SwissProt_REP");

  InstalledFile inactive;
  inactive.databases =
      "#SwissProt\t../sequence/SwissProt/old.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t0\t0\n";
  ASSERT_TRUE(merge(inactive.text(), kx_datfile::kMergeSwissProt));
  EXPECT_EQ(m_merged.getWWWOptions()->propertyCount(), 0);
}

TEST_F(MergeSections, HttpsForTheTaxonomyBrowserAndEutilities) {
  InstalledFile file;
  file.options = "TaxBrowserUrl http://www.ncbi.nlm.nih.gov/Taxonomy/Browser/wwwtax.cgi?id=\n";
  file.www =
      "NCBInr_SEQ\t\"1\"\t\"eutils.ncbi.nlm.nih.gov\"\t\"80\"\t\"/entrez/eutils/efetch.fcgi\"\n"
      "Other_SEQ\t\"1\"\t\"www.example.org\"\t\"80\"\t\"/x\"\n";
  ASSERT_TRUE(merge(file.text(), kx_datfile::kMergeHttpsAddresses));
  EXPECT_EQ(m_merged.getKorvexOptions()->getTaxBrowserUrl(),
            "https://www.ncbi.nlm.nih.gov/Taxonomy/Browser/wwwtax.cgi?id=");
  const kx_wwwoptions& www = *m_merged.getWWWOptions();
  EXPECT_EQ(www.getEntry(0)->getPort(), 443);
  EXPECT_EQ(
      www.lineAt(0),
      "NCBInr_SEQ\t\"1\"\t\"eutils.ncbi.nlm.nih.gov\"\t\"443\"\t\"/entrez/eutils/efetch.fcgi\"");
  EXPECT_EQ(www.getEntry(1)->getPort(), 80);
}

TEST_F(MergeSections, ClusterSettingsFollowTheClusterMode) {
  m_inputs.clusterMode = true;
  InstalledFile file;
  file.cluster =
      "Enabled 0\n"
      "DefaultNodeOS Windows_NT\n"
      "DefaultNodeHomeDir C:/KorvexNode\n"
      "# DefaultNodeHomeDirFromMaster C:/nodes\n"
      "KorvexNodeScript ../bin/node.sh\n";
  ASSERT_TRUE(merge(file.text(), kx_datfile::kMergeClusterSettings));
  EXPECT_EQ(
      linesOf(*m_merged.getClusterParams()),
      (std::vector<std::string>{"Enabled 1", "DefaultNodeOS Linux", "DefaultNodeHomeDir /opt/korvex",
                                "DefaultNodeHomeDirFromMaster C:/nodes",
                                "# KorvexNodeScript ../bin/node.sh", "SubClusterSet 0 -1"}));
  EXPECT_TRUE(m_merged.getClusterParams()->isEnabledFlag());
  EXPECT_EQ(texts(66059), std::vector<std::string>{"No SubClusterSet entry in korvex.dat"});
  EXPECT_EQ(texts(66058).front(),
            "Set the value of Enabled to 1 in the cluster section of korvex.dat");
  EXPECT_EQ(texts(66058).size(), 4u);

  // The merged section reads back and a second merge finds nothing to do.
  saved();
  m_errors.clear();
  kx_datfile second;
  second.setHostNameSource([] { return std::string("korvexhost"); });
  m_inputs.existingFile = (m_root / "saved.dat").string();
  ASSERT_TRUE(second.updateForInstaller(m_errors, m_inputs));
  EXPECT_EQ(linesOf(*second.getClusterParams()), linesOf(*m_merged.getClusterParams()));
  EXPECT_TRUE(texts(66059).empty());
}

TEST_F(MergeSections, AFirstInstallationWritesTheLinuxNodeValues) {
  ASSERT_TRUE(merge(std::nullopt, kx_datfile::kMergeClusterSettings)) << m_errors.lastText();
  const kx_clusterparams& cluster = *m_merged.getClusterParams();
  EXPECT_EQ(cluster.valueOf("DefaultNodeOS"), "Linux");
  EXPECT_EQ(cluster.valueOf("DefaultNodeHomeDir"), "/opt/korvex");
  EXPECT_EQ(cluster.getDefaultNodeOS(), kx_clusterparams::kLinux);
}

class DatabaseManagerMerge : public test::InstallerMergeTest {
 protected:
  static constexpr const char* kWarning =
      "#  WARNING: Do not edit this file to make changes to        #\n";
  InstalledFile controlledFile() const {
    InstalledFile file;
    file.header = std::string("##############\n") + kWarning;
    file.databases =
        "EcoliK12\t../sequence/EcoliK12/current/EcoliK12_*.fasta\tAA\t1234\t1\t1\t1\t3\t0\t0\t1\t2"
        "\t0\t0\n";
    file.www = "EcoliK12_SEQ\t\"1\"\t\"www.example.org\"\t\"80\"\t\"/x\"\n";
    return file;
  }
};

TEST_F(DatabaseManagerMerge, ItsSectionsStayAndNewDatabasesGoToThePostInstallFile) {
  fs::create_directories(m_root / "config" / "db_manager");
  ASSERT_TRUE(merge(controlledFile().text(), 0xFFFF)) << m_errors.lastText();

  kx_datfile before((m_root / "config" / "korvex.dat").string().c_str(), 0);
  EXPECT_EQ(linesOf(*m_merged.getParseOptions()), linesOf(*before.getParseOptions()));
  EXPECT_EQ(linesOf(*m_merged.getDatabases()), linesOf(*before.getDatabases()));
  EXPECT_EQ(linesOf(*m_merged.getWWWOptions()), linesOf(*before.getWWWOptions()));
  EXPECT_EQ(linesOf(*m_merged.getUniGeneOptions()), linesOf(*before.getUniGeneOptions()));
  EXPECT_NE(linesOf(*m_merged.getKorvexOptions()), linesOf(*before.getKorvexOptions()));
  EXPECT_NE(linesOf(*m_merged.getClusterParams()), linesOf(*before.getClusterParams()));
  EXPECT_EQ(m_merged.getLibraryOptions()->isSectionAvailable(), false);

  const std::string seq = m_inputs.sequenceDir;
  const std::string postInstall = (m_root / "config/db_manager/postinstall.conf").string();
  EXPECT_EQ(korvex::test::readFile(postInstall),
            "Enable type=SL name=PRIDE_Contaminants directory=" + seq +
                "/PRIDE_Contaminants\n"
                "Enable type=AA name=SwissProt directory=" +
                seq + "/SwissProt\n");
  EXPECT_EQ(texts(66061).size(), 2u);
  EXPECT_EQ(texts(66061).front(), "Saved line (Enable type=SL name=PRIDE_Contaminants directory=" +
                                      seq + "/PRIDE_Contaminants) in Post Install File " +
                                      postInstall + " for Database Manager");

  // The sections it owns come back byte for byte.
  const std::string text = saved();
  EXPECT_NE(
      text.find(
          "Databases\nEcoliK12\t../sequence/EcoliK12/current/EcoliK12_*.fasta\tAA\t1234\t1\t1"
          "\t1\t3\t0\t0\t1\t2\t0\t0\nend\nPARSE\nRULE_1\t\">\\([^ ]*\\)\"\nRULE_2\t\">[^ ]* "
          "\\(.*\\)\"\nend\nWWW\nEcoliK12_SEQ\t\"1\"\t\"www.example.org\"\t\"80\"\t\"/x\"\nend\n"),
      std::string::npos)
      << text;
}

TEST_F(DatabaseManagerMerge, AnUnwritablePostInstallFileIsRecorded) {
  ASSERT_TRUE(merge(controlledFile().text(), kx_datfile::kMergeSwissProt));
  const std::string postInstall = (m_root / "config/db_manager/postinstall.conf").string();
  EXPECT_EQ(texts(66062),
            std::vector<std::string>{"Failed to save Post Install File " + postInstall +
                                     ". Error " + std::to_string(ENOENT)});
  EXPECT_EQ(m_merged.getDatabases()->getNumberOfDatabases(), 1);
}

}  // namespace
}  // namespace tessolin
