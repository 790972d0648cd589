// A complete korvex.dat, every section written as an administrator keeps it,
// read end to end: no message, and every value reaches its getter.

#include <gtest/gtest.h>

#include <string>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

// The file is read once and the object is shared by the tests of this suite, so they may only look
// at it. A test that changed it would make the others depend on the order in which they run.
class CompleteDatFile : public testing::Test {
 protected:
  // Runs before the first test of the suite. If the data file cannot be found or read, the tests
  // fail through their expectations, beginning with the message count.
  static void SetUpTestSuite() {
    s_path = korvex::test::testDataPath("kxparser/configfiles/korvex_complete.dat").string();
    s_datFile = new kx_datfile(s_path.c_str(), 0);
  }
  static void TearDownTestSuite() {
    delete s_datFile;
    // Cleared so that no pointer to the deleted object remains if the suite is set up again in the
    // same process, as when tests are repeated.
    s_datFile = nullptr;
  }

  static std::string s_path;
  static kx_datfile* s_datFile;
};

// Static members that are only declared in the class need one definition outside it, or the test
// does not link.
std::string CompleteDatFile::s_path;
kx_datfile* CompleteDatFile::s_datFile = nullptr;

TEST_F(CompleteDatFile, ReadsWithoutAnyMessage) {
  // The count is checked as well as isOk(), because some messages, such as the one for a missing
  // parse rule, leave isOk() true. On failure the last message is printed to show what the reader
  // objected to.
  EXPECT_EQ(s_datFile->count(), 0) << s_datFile->lastText();
  EXPECT_TRUE(s_datFile->isOk());
  EXPECT_EQ(s_datFile->getHeaderComment(),
            "# korvex.dat - main configuration of the search engine\n"
            "# every section, as the administrator keeps it\n");
  // Header and trailer comments keep the line break of each line, the last one included.
  EXPECT_EQ(s_datFile->getTrailerComment(), "# written by the installer\n");
}

TEST_F(CompleteDatFile, DatabasesParseRulesWebLinksAndProcessors) {
  const kx_databases& databases = *s_datFile->getDatabases();
  // Fatal on purpose: the entries are fetched by index below, and with fewer of them the pointers
  // could not be relied on.
  ASSERT_EQ(databases.getNumberOfDatabases(), 3);
  EXPECT_EQ(databases.getDatabase(0)->getTaxonomyIndex(), 12);
  EXPECT_EQ(databases.getDatabase(1)->getTaxonomyIndex(), 2);
  EXPECT_EQ(databases.getDatabase(2)->getType(), kx_databaseentry::kSpectralLibrary);
  EXPECT_TRUE(s_datFile->getParseOptions()->getParseRule(11)->isCompiled());
  EXPECT_EQ(s_datFile->getWWWOptions()->getNumberOfEntries(), 2);
  EXPECT_EQ(s_datFile->getProcessorOptions()->getNumberOfProcessorSet(), 4);
  EXPECT_EQ(s_datFile->getFileLocations()->getModFile(), "../config/mod_file");
}

TEST_F(CompleteDatFile, LibraryOptions) {
  const kx_libraryoptions& library = *s_datFile->getLibraryOptions();
  // The expected text starts with a line break, as an empty line before the comment counts as part
  // of it.
  EXPECT_EQ(library.leadingComments(), "\n# spectral libraries and their reference databases\n");
  EXPECT_EQ(library.getReferenceFasta("NIST_lib"), "SwissProt");
  EXPECT_EQ(library.getReferenceFastaTaxonomyTitle("NIST_lib"), "SwissProt species");
  // The tolerances in ppm and in Da are separate values of the same library and may both be set;
  // neither is derived from the other.
  EXPECT_DOUBLE_EQ(library.getTolInPPM("NIST_lib"), 20);
  EXPECT_DOUBLE_EQ(library.getTolInDa("NIST_lib"), 0.5);
  EXPECT_EQ(library.propertyCount(), 4);
}

TEST_F(CompleteDatFile, TaxonomyRecipes) {
  // Walks through all the slots, so a recipe that ends up under a wrong number is noticed too. A
  // slot without a recipe gives a null pointer, which callers must check before use.
  for (int n = 0; n < kx_datfile::kTaxonomySlots; ++n) {
    EXPECT_EQ(s_datFile->getTaxonomyRules(n) != nullptr, n == 2 || n == 12 || n == 20) << n;
  }
  const kx_taxonomyrules& nr = *s_datFile->getTaxonomyRules(2);
  EXPECT_EQ(nr.leadingComments(), "# NCBI nr: taxon from the gi number\n");
  EXPECT_TRUE(nr.isEnabledFlag());
  EXPECT_EQ(nr.getIdentifier(), "NCBI nr FASTA");
  EXPECT_EQ(nr.getErrorLevel(), 2);
  ASSERT_EQ(nr.getNumberOfSpeciesFiles(), 2);
  EXPECT_EQ(nr.getSpeciesFile(1)->getKind(), kx_taxonomyrules::kGi2TaxId);
  EXPECT_EQ(nr.getSpeciesFile(1)->getFile(), "gi_taxid_prot.bin");
  EXPECT_EQ(nr.getNodesFile(0)->getFile(), "nodes.dmp");
  EXPECT_EQ(nr.getGencodeFile(0)->getFile(), "gencode.dmp");
  // The separator is the single character with code 1, not a printable sign or the digits of its
  // code.
  EXPECT_EQ(nr.getDescriptionLineSep(), '\x01');
  EXPECT_EQ(nr.getNoBreakDescLineIf(0), "SP|");
  EXPECT_TRUE(nr.getDoThisRuleFirst()->isCompiled());
  ASSERT_EQ(nr.getNumberOfRules(), 2);
  EXPECT_EQ(nr.getRule(0)->getKind(), kx_taxonomyrules::kGi2TaxId);
  EXPECT_TRUE(nr.getRule(0)->getRule()->isCompiled());
  // The chop flags are bits and are compared as a whole, so an additional bit fails the test just
  // as a missing one does.
  EXPECT_EQ(nr.getRule(1)->getChopFlags(), kx_taxonomyrule::kChopP | kx_taxonomyrule::kChopW);
  EXPECT_TRUE(nr.getRule(1)->getRule()->isCompiled());

  const kx_taxonomyrules& swissProt = *s_datFile->getTaxonomyRules(12);
  EXPECT_FALSE(swissProt.isFromRefFile());
  EXPECT_TRUE(swissProt.isConcatRefFileLines());
  EXPECT_EQ(swissProt.getSpeciesFile(0)->getKind(), kx_taxonomyrules::kSwissProt);
  // The blank that ends the prefix and the one that starts the suffix are part of the values.
  // Trimming them while reading would change what gets removed from a name.
  EXPECT_EQ(swissProt.getPrefixRemove(1), "TR ");
  EXPECT_EQ(swissProt.getSuffixRemove(0), " (HUMAN)");
  EXPECT_EQ(swissProt.getQuickRefSearch(), "OS=");
  EXPECT_EQ(swissProt.getKindRegex(kx_taxonomyrules::kSwissProt),
            kx_taxonomyrules::kDefaultSwissProtRegex);
  EXPECT_EQ(swissProt.getDefaultRule()->getKind(), kx_taxonomyrules::kSwissProt);
  EXPECT_TRUE(swissProt.getDefaultRule()->getRule()->isCompiled());
  EXPECT_FALSE(swissProt.isMitochondrialTranslation());
  // Recipe 12 gives -1, whereas recipe 20 below carries an actual ID.
  EXPECT_EQ(swissProt.getTaxID(), -1);

  EXPECT_EQ(s_datFile->getTaxonomyRules(20)->getTaxID(), 9606);
}

TEST_F(CompleteDatFile, Cluster) {
  const kx_clusterparams& cluster = *s_datFile->getClusterParams();
  EXPECT_EQ(cluster.leadingComments(), "# the cluster\n");
  EXPECT_TRUE(cluster.isEnabled());
  EXPECT_EQ(cluster.getMasterComputer().getHostName(), "master1");
  // The address is a string of decimal digits, not a number and not the dotted form.
  EXPECT_EQ(cluster.getMasterComputer().getAddress(), "2130706433");
  EXPECT_EQ(cluster.getMasterComputer().getPort(), 5002);
  EXPECT_EQ(cluster.getDefaultNodeOS(), kx_clusterparams::kLinux);
  EXPECT_EQ(cluster.getDefaultNodeHomeDir(), "/usr/local/korvexnode");
  EXPECT_EQ(cluster.getDefaultNodeHomeDirFromMaster(), "/srv/korvex");
  // Differs from the master's port 5002, so mixing up the two settings would show.
  EXPECT_EQ(cluster.getDefaultPort(), 5003);
  EXPECT_EQ(cluster.getKorvexNodeScript(), "../bin/korvexnode.pl");
  EXPECT_EQ(cluster.getKorvexNodeRebootScript(), "../bin/rebootnode.pl");
  ASSERT_EQ(cluster.getNumberOfSubClusters(), 2);
  // Subcluster 0 yields the placeholder constant and not a real thread count, so the value has to
  // be compared with it before it is used as a number. Subcluster 1 gives a plain 8.
  EXPECT_EQ(cluster.getSubClusterThreads(0), kx_clusterparams::kThreadsPlaceholder);
  EXPECT_EQ(cluster.getSubClusterID(1), 1);
  EXPECT_EQ(cluster.getSubClusterThreads(1), 8);
  EXPECT_EQ(cluster.getIPCTimeout(), 30);
  EXPECT_EQ(cluster.getIPCLogging(), 1);
  EXPECT_EQ(cluster.getIPCLogfile(), "../logs/ipc.log");
  EXPECT_EQ(cluster.getCheckNodesAliveFreq(), 60);
  EXPECT_EQ(cluster.getSecsToWaitForNodeAtStartup(), 120);
  EXPECT_EQ(cluster.getNodeSequenceDatabaseDir(), "/data/sequence");
}

TEST_F(CompleteDatFile, UniGeneOptionsAndCron) {
  const kx_unigeneoptions& uniGene = *s_datFile->getUniGeneOptions();
  EXPECT_TRUE(uniGene.isSectionAvailable());
  EXPECT_EQ(uniGene.valueOf("UniGene_mouse"), "../unigene/Mm.data");

  const kx_korvexoptions& options = *s_datFile->getKorvexOptions();
  EXPECT_EQ(options.getErrorLogFile(), "../logs/errors.txt");
  EXPECT_EQ(options.getMaxQueries(), 50000);
  EXPECT_EQ(options.getMaxConcurrentSearches(), 4);
  EXPECT_EQ(options.getProxyType(), "None");
  EXPECT_TRUE(options.isPercolator());
  EXPECT_EQ(options.getKorvexNodeControlFile(), "../data/node.control");

  const kx_cronoptions& cron = *s_datFile->getCronOptions();
  EXPECT_EQ(cron.leadingComments(), "# scheduled jobs\n");
  EXPECT_TRUE(cron.isEnabled());
  // Level and log file both differ from the defaults 3 and "../logs/cron.log", so these values
  // must come from the file.
  EXPECT_EQ(cron.getLogging(), 2);
  EXPECT_EQ(cron.getLogfile(), "../logs/jobs.log");
  ASSERT_EQ(cron.getNumberOfJobs(), 2);
  EXPECT_EQ(cron.getJob(0)->getCommand(), "../bin/update_seqs.pl --all");
  EXPECT_FALSE(cron.getJob(1)->isActive());
  // An inactive job is parsed like an active one, and its fields can still be queried.
  EXPECT_TRUE(cron.getJob(1)->isSet(kx_cronjob::kDayOfMonth, 1));
}

}  // namespace
}  // namespace tessolin
