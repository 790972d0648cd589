// The installer-side setters of the korvex.dat sections: each changes the
// typed value and the stored line the writer puts back.

#include <gtest/gtest.h>

#include <string>

#include "datfile_fixture.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"

namespace tessolin {
namespace {

// Sets only the fields the tests need; the rest keep the defaults of a new entry. The expected
// lines below therefore also pin those defaults, such as type AA and -1 threads.
kx_databaseentry entryNamed(const std::string& name, const std::string& path) {
  kx_databaseentry entry;
  entry.setActive(true);
  entry.setName(name);
  entry.setPath(path);
  entry.setAccessionRule(1);
  entry.setDescriptionRule(2);
  return entry;
}

TEST(DatabasesSetters, AppendRefusesANameOfAnyLetterCaseAndReplaceChecksTheIndex) {
  kx_databases databases;
  ASSERT_TRUE(databases.appendDatabase(entryNamed("SwissProt", "../sequence/S/S_*.fasta")));
  // Names are compared without regard to letter case, so the different path does not make this a
  // new database.
  EXPECT_FALSE(databases.appendDatabase(entryNamed("swissprot", "../x/y.fasta")));
  ASSERT_TRUE(databases.appendDatabase(entryNamed("NCBIprot", "../n/n.fasta")));
  ASSERT_TRUE(databases.appendDatabase(entryNamed("EST", "../e/e.fasta")));
  EXPECT_EQ(databases.getNumberOfDatabases(), 3);
  // In the 14 tab-separated fields, the eighth is the thread count, the eleventh and twelfth are
  // the accession and description rules 1 and 2, and the last is the taxonomy index.
  EXPECT_EQ(databases.lineAt(0),
            "SwissProt\t../sequence/S/S_*.fasta\tAA\t1234\t1\t1\t1\t-1\t0\t0\t1\t2\t0\t0");

  // Three databases are stored, so only 0 to 2 are valid; both ends of the range are tried.
  EXPECT_FALSE(databases.replaceDatabase(99, entryNamed("X", "x/x")));
  EXPECT_FALSE(databases.replaceDatabase(-1, entryNamed("X", "x/x")));

  // Works on a copy of the entry, so nothing stored changes until replaceDatabase puts in the
  // typed entry and its line together.
  kx_databaseentry changed = *databases.getDatabase(1);
  changed.setThreads(4);
  changed.setTaxonomyIndex(7);
  ASSERT_TRUE(databases.replaceDatabase(1, changed));
  EXPECT_EQ(databases.getDatabase(1)->getThreads(), 4);
  EXPECT_EQ(databases.lineAt(1), "NCBIprot\t../n/n.fasta\tAA\t1234\t1\t1\t1\t4\t0\t0\t1\t2\t0\t7");
}

TEST(ParseSetters, ADefinedRuleIsWrittenQuotedAndAnUndefinedOneRemoved) {
  kx_parseoptions rules;
  kx_parserule rule;
  rule.setPattern(">\\([^ ]*\\)");
  rule.setEnabled(true);
  rules.setParseRule(7, rule);
  EXPECT_TRUE(rules.getParseRule(7)->isActiveFlag());
  ASSERT_EQ(rules.propertyCount(), 1);
  EXPECT_EQ(rules.lineAt(0), "RULE_7\t\">\\([^ ]*\\)\"");

  // A default-constructed rule counts as undefined: setting it clears the slot and also takes the
  // RULE_7 line out, rather than leaving an empty one.
  rules.setParseRule(7, kx_parserule());
  EXPECT_FALSE(rules.getParseRule(7)->isActiveFlag());
  EXPECT_EQ(rules.propertyCount(), 0);
  // Rule number 256 is ignored even with a defined rule, so no line appears.
  rules.setParseRule(256, rule);
  EXPECT_EQ(rules.propertyCount(), 0);
}

TEST(OptionsSetters, KeepAPresentKeysLineAndAppendNewOnes) {
  kx_korvexoptions options;
  // The two tabs matter: for a key that is already there, only the value is replaced and the
  // separator stays. Keys that are new get a line at the end with a single space.
  options.addRawLine("NTIUserGroup\t\tGuests");
  options.setNTIUserGroup("KORVEX\\Users");
  options.setProxyPassword("secret");
  options.setForkForUnixApache(true);
  options.setProteinFamilySwitch(3);
  EXPECT_EQ(options.getNTIUserGroup(), "KORVEX\\Users");
  EXPECT_TRUE(options.isForkForUnixApache());
  EXPECT_EQ(options.getProteinFamilySwitch(), 3);
  ASSERT_EQ(options.propertyCount(), 4);
  EXPECT_EQ(options.lineAt(0), "NTIUserGroup\t\tKORVEX\\Users");
  EXPECT_EQ(options.lineAt(1), "proxy_password secret");
  EXPECT_EQ(options.lineAt(2), "ForkForUnixApache 1");
  EXPECT_EQ(options.lineAt(3), "ProteinFamilySwitch 3");

  // Ignored: empty texts and a family switch below 1.
  options.setResultsFullURL("");
  options.setLibrarySearch("");
  // A null pointer is ignored like an empty text, so the group set earlier survives.
  options.setNTIUserGroup(nullptr);
  options.setProteinFamilySwitch(0);
  EXPECT_EQ(options.propertyCount(), 4);
  EXPECT_EQ(options.getProteinFamilySwitch(), 3);
  EXPECT_EQ(options.getNTIUserGroup(), "KORVEX\\Users");
}

TEST(ClusterSetters, WriteTheirKeysLines) {
  kx_clusterparams cluster;
  // This line has a tab and an old value; the setter must turn the enum into the text Linux and
  // leave the tab alone.
  cluster.addRawLine("DefaultNodeOS\tWindows_NT");
  cluster.setDefaultNodeOS(kx_clusterparams::kLinux);
  cluster.setDefaultNodeHomeDir("/opt/node");
  cluster.setEnabled(true);
  EXPECT_EQ(cluster.getDefaultNodeOS(), kx_clusterparams::kLinux);
  EXPECT_TRUE(cluster.isEnabledFlag());
  ASSERT_EQ(cluster.propertyCount(), 3);
  EXPECT_EQ(cluster.lineAt(0), "DefaultNodeOS\tLinux");
  EXPECT_EQ(cluster.lineAt(1), "DefaultNodeHomeDir /opt/node");
  EXPECT_EQ(cluster.lineAt(2), "Enabled 1");
}

TEST(WWWSetters, ReplacingAnEntryRewritesItsLine) {
  kx_wwwoptions www;
  kx_wwwentry entry;
  entry.setDatabaseName("NCBInr");
  entry.setHost("eutils.ncbi.nlm.nih.gov");
  entry.setRequestText("/x");
  www.addEntry(entry);
  // The port changes after the entry was added, so the stored line can match below only if
  // replaceEntry rewrites it.
  entry.setPort(443);
  ASSERT_TRUE(www.replaceEntry(0, entry));
  EXPECT_FALSE(www.replaceEntry(1, entry));
  EXPECT_EQ(www.getEntry(0)->getPort(), 443);
  ASSERT_EQ(www.propertyCount(), 1);
  EXPECT_EQ(www.valueAt(0), entry.getValueText());
}

class DatFileCopies : public test::DatFileTest {};

// Changes a database, a taxonomy section, an option and a cron job in a copy-constructed and in an
// assigned object, then checks that the original shows none of it. A section shared between the
// objects would fail here.
TEST_F(DatFileCopies, AreDeep) {
  kx_datfile& original = read(
      "Databases\nSP\t../s/s.fasta\tAA\t1234\t1\t1\t0\t1\t0\t0\t1\t2\t0\t3\nend\n"
      "Taxonomy_3\nidentifier x\nend\n"
      "Cron\n0 1 * * * run.pl\nend\n",
      false);
  kx_datfile copy(original);
  kx_datfile assigned;
  assigned = original;
  for (kx_datfile* other : {&copy, &assigned}) {
    kx_databaseentry entry = *other->getDatabases()->getDatabase(0);
    entry.setThreads(9);
    other->getDatabases()->replaceDatabase(0, entry);
    other->getTaxonomyRules(3)->setValue("identifier", "changed");
    other->getKorvexOptions()->setTaxBrowserUrl("https://example.org/");
    kx_cronjob job = *other->getCronOptions()->getJob(0);
    job.setCommand("other.pl");
    other->getCronOptions()->replaceJob(0, job);
    // Slot 4 is filled after section 3 was edited, which is why its identifier reads "changed"
    // below.
    other->setTaxonomyRules(4, other->getTaxonomyRules(3));
  }
  EXPECT_EQ(original.getDatabases()->getDatabase(0)->getThreads(), 1);
  EXPECT_EQ(original.getTaxonomyRules(3)->valueOf("identifier"), "x");
  EXPECT_EQ(original.getKorvexOptions()->getTaxBrowserUrl(), "");
  EXPECT_EQ(original.getCronOptions()->lineAt(0), "0 1 * * * run.pl");
  EXPECT_EQ(copy.getCronOptions()->lineAt(0), "0 1 * * * other.pl");
  EXPECT_EQ(original.getTaxonomyRules(4), nullptr);
  ASSERT_NE(copy.getTaxonomyRules(4), nullptr);
  EXPECT_EQ(copy.getTaxonomyRules(4)->valueOf("identifier"), "changed");
  // Passing null removes the section, and the getter then answers null as for a number never
  // present.
  copy.setTaxonomyRules(4, nullptr);
  EXPECT_EQ(copy.getTaxonomyRules(4), nullptr);
}

}  // namespace
}  // namespace tessolin
