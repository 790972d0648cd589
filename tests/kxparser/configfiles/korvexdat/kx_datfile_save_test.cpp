// The installer's writer of korvex.dat: every stored line and comment back
// in the fixed section order, its failures, the placeholder substitution and
// the test for a file the Database Manager maintains.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "datfile_fixture.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;
using korvex::test::readFile;
using korvex::test::writeFile;

constexpr int kOpenFailedMessage = 0x100;
constexpr int kWriteFailed = 0x108;

// Sections out of order, comments everywhere, an inactive database, a
// Files section, "Processors", Taxonomy_64 and no LibraryOptions.
constexpr const char* kShuffled =
    "# head comment\n"
    "Options\n"
    "ErrorLogFile ../logs/errorlog.txt\n"
    "# inside options\n"
    "  TaxBrowserUrl   text with  blanks\n"
    "end\n"
    "# about processors\n"
    "Processors\n"
    "ProcessorSet 0,1\n"
    "end\n"
    "Taxonomy_64\n"
    "Enabled 1\n"
    "end\n"
    "# files comment, dropped with the section\n"
    "Files\n"
    "mod_file ../config/mod_file\n"
    "end\n"
    "WWW\n"
    "end\n"
    "# before databases\n"
    "Databases\n"
    "## the main one\n"
    "SwissProt   ../sequence/SwissProt/SwissProt_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t0\t0\n"
    "#Old\t../sequence/Old/Old_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t0\t0\n"
    "## closing\n"
    "end\n"
    "Cron\n"
    "end\n"
    "PARSE\n"
    "RULE_1\t\">\\([^ ]*\\)\"\n"
    "RULE_2\t\">[^ ]* \\(.*\\)\"\n"
    "end\n"
    "Taxonomy_2\n"
    "Enabled 0\n"
    "end\n"
    "Cluster\n"
    "Enabled 0\n"
    "end\n"
    "UniGene\n"
    "end\n"
    "# trailer\n";

constexpr const char* kShuffledWritten =
    "# before databases\n"
    "Databases\n"
    "## the main one\n"
    "SwissProt\t../sequence/SwissProt/SwissProt_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t0\t0\n"
    "# Old\t../sequence/Old/Old_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t0\t0\n"
    "## closing\n"
    "end\n"
    "PARSE\n"
    "RULE_1\t\">\\([^ ]*\\)\"\n"
    "RULE_2\t\">[^ ]* \\(.*\\)\"\n"
    "end\n"
    "WWW\n"
    "end\n"
    "Taxonomy_2\n"
    "Enabled 0\n"
    "end\n"
    "Taxonomy_64\n"
    "Enabled 1\n"
    "end\n"
    "Cluster\n"
    "Enabled 0\n"
    "end\n"
    "UniGene\n"
    "end\n"
    "# about processors\n"
    "Processor\n"
    "ProcessorSet 0,1\n"
    "end\n"
    "# head comment\n"
    "Options\n"
    "ErrorLogFile ../logs/errorlog.txt\n"
    "# inside options\n"
    "TaxBrowserUrl   text with  blanks\n"
    "end\n"
    "Cron\n"
    "end\n"
    "# trailer\n";

class DatFileSave : public test::DatFileTest {};

TEST_F(DatFileSave, WritesEveryLineBackInTheFixedOrder) {
  kx_datfile& datFile = read(kShuffled, false);
  ASSERT_TRUE(datFile.isOk()) << datFile.lastText();
  const std::string written = (m_dir / "written.dat").string();
  datFile.setFileName(written.c_str());
  datFile.save();
  EXPECT_EQ(datFile.count(), 0) << datFile.lastText();
  EXPECT_EQ(readFile(written), kShuffledWritten);

  // What was written reads back to the same file.
  kx_datfile again(written.c_str(), 0);
  EXPECT_TRUE(again.isOk()) << again.lastText();
  const std::string rewritten = (m_dir / "rewritten.dat").string();
  again.setFileName(rewritten.c_str());
  again.save();
  EXPECT_EQ(readFile(rewritten), kShuffledWritten);
}

TEST_F(DatFileSave, TheCompleteSampleComesBackWithTheSameValues) {
  const fs::path sample = korvex::test::testDataPath("kxparser/configfiles/korvex_complete.dat");
  kx_datfile datFile(sample.string().c_str(), 0);
  const std::string written = (m_dir / "korvex.dat").string();
  datFile.setFileName(written.c_str());
  datFile.save();
  ASSERT_TRUE(datFile.isOk());
  kx_datfile again(written.c_str(), 0);
  EXPECT_EQ(again.count(), 0) << again.lastText();
  EXPECT_EQ(again.getHeaderComment(), datFile.getHeaderComment());
  EXPECT_EQ(again.getTrailerComment(), datFile.getTrailerComment());
  EXPECT_EQ(again.getDatabases()->getNumberOfDatabases(), 3);
  EXPECT_EQ(again.getKorvexOptions()->propertyCount(), datFile.getKorvexOptions()->propertyCount());
  for (int i = 0; i < datFile.getKorvexOptions()->propertyCount(); ++i) {
    EXPECT_EQ(again.getKorvexOptions()->lineAt(i), datFile.getKorvexOptions()->lineAt(i));
  }
}

TEST_F(DatFileSave, ANewFileIsForItsOwnerAndARewrittenOneKeepsItsMode) {
  kx_datfile& datFile = read("Options\nproxy_password secret\nend\n");
  const fs::path fresh = m_dir / "fresh.dat";
  datFile.setFileName(fresh.string().c_str());
  datFile.save();
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::others_all, fs::perms::none);

  const fs::path shared = m_dir / "shared.dat";
  writeFile(shared, "old");
  fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  datFile.setFileName(shared.string().c_str());
  datFile.save();
  EXPECT_NE(readFile(shared), "old");
  EXPECT_EQ(fs::status(shared).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(DatFileSave, AnEmptyPathWritesTheDefaultPlaceAndKeepsIt) {
  kx_datfile datFile;
  fs::create_directories(m_dir / "config");
  fs::create_directories(m_dir / "cgi");
  const fs::path before = fs::current_path();
  fs::current_path(m_dir / "cgi");
  datFile.save();
  fs::current_path(before);
  EXPECT_EQ(datFile.getFileName(), "../config/korvex.dat");
  EXPECT_TRUE(fs::exists(m_dir / "config/korvex.dat"));
  EXPECT_EQ(datFile.count(), 0) << datFile.lastText();
}

TEST_F(DatFileSave, FailuresAreNumberedMessages) {
  kx_datfile& datFile = read("");
  const fs::path nowhere = m_dir / "missing" / "korvex.dat";
  datFile.setFileName(nowhere.string().c_str());
  datFile.save();
  ASSERT_EQ(datFile.count(), 1);
  EXPECT_EQ(datFile.numberAt(1), kOpenFailedMessage);
  EXPECT_EQ(datFile.textAt(1), "Failed to open file " + nowhere.string() + " for w");
  EXPECT_FALSE(fs::exists(nowhere));

  // A device is no file to save to: refused at the open, unwritten.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  datFile.setFileName("/dev/full");
  datFile.save();
  ASSERT_EQ(datFile.count(), 1);
  EXPECT_EQ(datFile.numberAt(1), kOpenFailedMessage);
  EXPECT_FALSE(datFile.isOk());
}

TEST(DatabaseManagerControl, NeedsTheToolsWholeWarningLine) {
  const std::string warning = "#  WARNING: Do not edit this file to make changes to        #";
  ASSERT_EQ(warning.size(), 61u);
  korvex::test::TempDir dir;
  const auto headerOf = [&dir](const std::string& header) {
    const fs::path path = dir / "korvex.dat";
    writeFile(path, header + test::kRequiredSections);
    return kx_datfile(path.string().c_str(), 0).isUnderDatabaseManagerControl();
  };
  EXPECT_TRUE(headerOf("##############\n" + warning + "\n# more\n"));
  EXPECT_FALSE(headerOf("#  WARNING: Do not edit this file to make changes to       #\n"));
  EXPECT_FALSE(headerOf("# WARNING: Do not edit this file to make changes to        #\n"));
  EXPECT_FALSE(headerOf(""));
}

TEST(InstallPlaceholders, ReplaceTheFirstOfEachAndGiveALoneWordTheDelimiter) {
  kx_datfile datFile;
  kx_customproperty section;
  section.setDefaultDelimiter("\t");
  section.addRawLine("Paths ###ROOT###/a;###ROOT###/b");
  section.addRawLine("Host ###HOSTNAME###:###URL###");
  section.addRawLine("Lonely");
  section.addRawLine("# ###ROOT### in a comment");

  kx_customproperty noUrl = section;
  datFile._substituteInstallPlaceholders(section, "/srv/korvex", "node1", "http://h/korvex");
  EXPECT_EQ(section.lineAt(0), "Paths /srv/korvex/a;###ROOT###/b");
  EXPECT_EQ(section.lineAt(1), "Host node1:http://h/korvex");
  EXPECT_EQ(section.lineAt(2), "Lonely\t");
  EXPECT_EQ(section.lineAt(3), "# /srv/korvex in a comment");

  datFile._substituteInstallPlaceholders(noUrl, "", "", "");
  EXPECT_EQ(noUrl.lineAt(0), "Paths /a;###ROOT###/b");
  EXPECT_EQ(noUrl.lineAt(1), "Host :###URL###");
}

}  // namespace
}  // namespace tessolin
