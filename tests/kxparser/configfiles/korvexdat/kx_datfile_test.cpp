/*
 * Gives kx_datfile whole configuration texts and checks the section objects it fills and the
 * numbered messages it collects. Local texts mostly go through the fixture's read(), which leaves
 * the object in m_datFile and the file's path in m_path; remote ones come from a fetcher that
 * answers from memory. Reading goes line by line: a header opens a section, an end line closes it,
 * and comments in between wait for the next section. Messages and isOk() are separate results,
 * since several reported problems still leave the file usable.
 */
#include "kxparser/configfiles/korvexdat/kx_datfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "datfile_fixture.h"
#include "kxparser/common/kx_remotefetcher.h"
#include "shared_messages.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;

constexpr int kLineTooLong = 0x10A;
constexpr int kConfigFileMissing = 0x601;
using test::kUnexpectedLine;
constexpr int kMissingSection = 0x626;
constexpr int kHttpFailed = 0x901;
using test::kServiceNotRunning;

TEST(DatFileSample, ReadsEverySectionWithItsComments) {
  const std::string path = korvex::test::testDataPath("kxparser/configfiles/korvex.dat").string();
  kx_datfile datFile(path.c_str(), 0);
  ASSERT_EQ(datFile.count(), 0) << datFile.lastText();
  EXPECT_TRUE(datFile.isOk());
  EXPECT_EQ(datFile.getFileName(), path);

  // The comment above the first section belongs to the file, not to that section. Each line keeps
  // its newline, unlike the database comments below.
  EXPECT_EQ(datFile.getHeaderComment(),
            "# korvex.dat - main configuration of the search engine\n"
            "# edited by the administrator\n");
  // The blank line before the comment is kept as part of it, hence the leading newline.
  EXPECT_EQ(datFile.getParseOptions()->leadingComments(), "\n# rules for FASTA title lines\n");
  EXPECT_EQ(datFile.getWWWOptions()->leadingComments(), "");
  EXPECT_EQ(datFile.getTrailerComment(), "# trailer: last edited by the installer\n");

  const kx_databases& databases = *datFile.getDatabases();
  ASSERT_EQ(databases.getNumberOfDatabases(), 5);
  EXPECT_EQ(databases.getDatabase(0)->getComment(), "## Swiss-Prot, updated monthly");
  EXPECT_EQ(databases.getDatabase(1)->getName(), "NCBIprot");
  // A database that is switched off still takes an index and counts among the five.
  EXPECT_FALSE(databases.getDatabase(1)->isActiveFlag());
  EXPECT_EQ(databases.getDatabase(1)->getComment(), "## NCBI protein, switched off for now");
  EXPECT_EQ(databases.getDatabase(2)->getComment(), "# old entry, kept for reference");
  EXPECT_EQ(databases.getDatabase(3)->getType(), kx_databaseentry::kNucleicAcid);
  EXPECT_EQ(databases.getDatabase(4)->getType(), kx_databaseentry::kSpectralLibrary);
  EXPECT_EQ(databases.getTrailingComment(), "## end of list");

  EXPECT_TRUE(datFile.getParseOptions()->getParseRule(6)->isCompiled());
  EXPECT_EQ(datFile.getWWWOptions()->getNumberOfEntries(), 2);
  EXPECT_TRUE(datFile.getProcessorOptions()->isSectionAvailable());
  EXPECT_EQ(datFile.getProcessorOptions()->getNumberOfProcessorSet(), 4);
  EXPECT_EQ(datFile.getProcessorOptions()->getDatabaseProcessors(0)->getNumberOfProcessors(), 2);

  ASSERT_NE(datFile.getTaxonomyRules(12), nullptr);
  EXPECT_EQ(datFile.getTaxonomyRules(12)->valueOf("identifier"), "Swiss-Prot");
  // A number without a section and one outside the range both give null, so callers have to check
  // before they use the result. 65 is just past the highest number.
  EXPECT_EQ(datFile.getTaxonomyRules(0), nullptr);
  EXPECT_EQ(datFile.getTaxonomyRules(-1), nullptr);
  EXPECT_EQ(datFile.getTaxonomyRules(65), nullptr);

  // Sections whose values are not interpreted yet still keep their lines.
  EXPECT_EQ(datFile.getUniGeneOptions()->lineAt(0), "UniGene_human\t../unigene/Hs.data");
  EXPECT_EQ(datFile.getClusterParams()->lineAt(0), "Enabled 0");
  EXPECT_EQ(datFile.getKorvexOptions()->valueOf("maxjobs"), "4");
  // Inside a section a comment is stored as a line of its own, so it takes up an index.
  EXPECT_EQ(datFile.getCronOptions()->lineAt(0), "# 0 3 * * * ../bin/update.pl");
}

class DatFile : public test::DatFileTest {};

TEST_F(DatFile, AMissingSectionIsReportedOnceAndThenCountsAsPresent) {
  read("Databases\nend\nWWW\nend\nPARSE\nend\nCluster\nend\nUniGene\nend\nOptions\nend\n", false);
  ASSERT_EQ(numbers(), std::vector<int>{kMissingSection});
  EXPECT_EQ(m_datFile->textAt(1), "There is no 'Cron' section in the file: " + m_path);
  // Once reported, the section is marked as available although the file has none, so this flag
  // does not prove that the header was there. The gap alone does not make isOk() false.
  EXPECT_TRUE(m_datFile->getCronOptions()->isSectionAvailable());
  EXPECT_TRUE(m_datFile->isOk());
}

TEST_F(DatFile, AnUnknownLineIsReportedAndTheCommentWaitsForTheNextSection) {
  read("# about the databases\nUnknown\n\n" + std::string(test::kRequiredSections), false);
  EXPECT_EQ(numbers(), std::vector<int>{kUnexpectedLine});
  // The unknown line is dropped without clearing the pending comment, and the blank line after it
  // is added, which gives the second newline.
  EXPECT_EQ(m_datFile->getHeaderComment(), "# about the databases\n\n");
}

TEST_F(DatFile, ASectionWithoutAnEndLineTakesInTheNextHeader) {
  read("PARSE\nRULE_1 \">\\(.*\\)\"\nWWW\nend\n", false);
  // Every required section but PARSE is missing; the repeats fold into one entry.
  EXPECT_EQ(numbers(), (std::vector<int>{0x60A, kMissingSection, kMissingSection}));
  EXPECT_EQ(m_datFile->textAt(2), "There is no 'Databases' section in the file: " + m_path);
  EXPECT_EQ(m_datFile->getParseOptions()->propertyCount(), 2);
  EXPECT_EQ(m_datFile->getParseOptions()->nameAt(1), "WWW");
}

TEST_F(DatFile, EndNeedsABlankOrTheEndOfTheLineAfterIt) {
  read("Options\nend\tnot the end\nending 1\nEnd of options\nafter 2\n");
  const kx_korvexoptions& options = *m_datFile->getKorvexOptions();
  // A tab after end makes it an ordinary entry, as do further letters in "ending". "End of
  // options" closes the section, since case is ignored and a blank follows, so "after 2" lies
  // outside any section and is the one unexpected line.
  ASSERT_EQ(options.propertyCount(), 2);
  EXPECT_EQ(options.nameAt(0), "end");
  EXPECT_EQ(options.nameAt(1), "ending");
  EXPECT_EQ(numbers(), std::vector<int>{kUnexpectedLine});
}

TEST_F(DatFile, AnOverlongLineIsCutAndTheRestOfTheFileStillCounts) {
  read("Databases\nA ../a AA 1234 1 1 1 0 0 0 1 1 0 0\nend\n# " + std::string(1500, 'x') +
           "\nPARSE\nRULE_1 \">\\(.*\\)\"\nend\nWWW\nend\nCluster\nend\nUniGene\nend\n"
           "Options\nend\nCron\nend\n",
       false);
  ASSERT_EQ(numbers(), std::vector<int>{kLineTooLong});
  EXPECT_EQ(m_datFile->severityAt(1), 2);
  EXPECT_TRUE(m_datFile->isOk());
  EXPECT_TRUE(m_datFile->getParseOptions()->getParseRule(1)->isCompiled());
  // The line has 1502 characters and 999 are kept: "# " and 997 of the x. The remaining 503 are
  // thrown away, not read as a line of their own, so PARSE is still recognised.
  EXPECT_EQ(m_datFile->getParseOptions()->leadingComments(), "# " + std::string(997, 'x') + "\n");
}

TEST_F(DatFile, TaxonomySectionsNeedAFreeNumberInRange) {
  read(
      "Taxonomy_65\nIdentifier x\nend\nTaxonomy_3\nIdentifier a\nend\n"
      "# dropped with the section\nTaxonomy_3\nIdentifier b\nend\n");
  EXPECT_EQ(numbers(), (std::vector<int>{0x60F, 0x61F, kUnexpectedLine, kUnexpectedLine}));
  ASSERT_NE(m_datFile->getTaxonomyRules(3), nullptr);
  // The first section with a number wins; the repeated one is reported and its identifier b does
  // not overwrite a.
  EXPECT_EQ(m_datFile->getTaxonomyRules(3)->valueOf("Identifier"), "a");
  EXPECT_EQ(m_datFile->getTaxonomyRules(65), nullptr);
}

TEST_F(DatFile, AMissingFileLeavesEverySectionAtItsDefaults) {
  const std::string missing = (m_dir / "nowhere.dat").string();
  kx_datfile datFile(missing.c_str(), 0);
  EXPECT_EQ(datFile.count(), 1);
  EXPECT_EQ(datFile.lastNumber(), kConfigFileMissing);
  EXPECT_EQ(datFile.lastText(), "Cannot find Korvex configuration file '" + missing + "'.");
  EXPECT_FALSE(datFile.isOk());
  // A path that could not be opened is not kept. The section objects exist all the same, so the
  // getters can be used after a failure.
  EXPECT_EQ(datFile.getFileName(), "");
  EXPECT_FALSE(datFile.getDatabases()->isSectionAvailable());
}

TEST_F(DatFile, WithoutAPathTheDefaultPlaceIsTriedFromTheWorkingDirectory) {
  const fs::path previous = fs::current_path();
  fs::create_directories(m_dir / "cgi");
  // The default path is relative to the working directory, so the test moves into a cgi directory
  // beside config. This setting belongs to the whole process and has to be put back; an ASSERT
  // before that point could return early and leave later tests in the wrong place.
  fs::current_path(m_dir / "cgi");
  kx_datfile datFile;
  datFile.readFile();
  // The message shows the full path with cgi/.. resolved, whereas getFileName() below keeps the
  // relative form.
  EXPECT_EQ(datFile.lastText(), "Cannot find Korvex configuration file '" +
                                    (m_dir / "config/korvex.dat").lexically_normal().string() +
                                    "'.");

  korvex::test::writeFile(m_dir / "config/korvex.dat", test::kRequiredSections);
  datFile.readFile();
  fs::current_path(previous);
  EXPECT_EQ(datFile.getFileName(), "../config/korvex.dat");
  EXPECT_EQ(datFile.count(), 0) << datFile.lastText();
}

TEST_F(DatFile, ReadingAgainReplacesTheFirstReading) {
  // Rule 9 is not defined in this text, so the entry's two rule columns give messages. They and
  // the database must be gone after the second reading.
  kx_datfile& datFile = read("Databases\nA ../a AA 1234 1 1 1 0 0 0 9 9 0 0\nend\n");
  EXPECT_EQ(datFile.count(), 2);
  korvex::test::writeFile(m_path, test::kRequiredSections);
  datFile.readFile();
  EXPECT_EQ(datFile.count(), 0);
  EXPECT_EQ(datFile.getDatabases()->getNumberOfDatabases(), 0);
}

class ServerAnswer : public kx_remotefetcher {
 public:
  explicit ServerAnswer(std::string text) : m_text(std::move(text)) {}
  // Only a request for korvex.dat is answered. Any other kind returns false and leaves text as it
  // was, so a wrong request shows up as a failed fetch.
  bool fetch(const char*, int fileKind, bool, kx_errs*, std::string& text) override {
    if (fileKind != kKorvexDat) return false;
    text = m_text;
    return true;
  }

 private:
  std::string m_text;
};

TEST(DatFileRemote, AFileFromTheServerIsReadLikeALocalOne) {
  ServerAnswer server(std::string("Databases\nA ../a AA 1234 1 1 1 0 0 0 1 1 0 0\nend\n") +
                      "PARSE\nRULE_1 \">\\(.*\\)\"\nend\n" + test::kRequiredSections);
  kx_datfile datFile("http://server/korvex/cgi/", 5, &server);
  EXPECT_EQ(datFile.count(), 0) << datFile.lastText();
  EXPECT_EQ(datFile.getDatabases()->getNumberOfDatabases(), 1);
}

TEST(DatFileRemote, TheStatusPageOfAStoppedServiceEndsTheReading) {
  ServerAnswer server(
      "Databases\nA ../a AA 1234 1 1 1 0 0 0 9 9 0 0\nend\n"
      "<BODY><H1>Korvex search status page</H1><P>The service is stopped</P>\n"
      "PARSE\nRULE_1 \">\\(.*\\)\"\nend\n");
  kx_datfile datFile("https://server/korvex/cgi/", 0, &server);
  // The database names rule 9, which is not defined, yet only the service message is there: the
  // rule check is not made once the status page is met.
  EXPECT_EQ(datFile.count(), 1);
  EXPECT_EQ(datFile.lastNumber(), kServiceNotRunning);
  EXPECT_EQ(datFile.lastText(),
            "The Korvex service is not running. Unable to retrieve configuration file.");
  EXPECT_FALSE(datFile.isOk());
  // What was read before the status page stays, and PARSE after it is never reached, so a failed
  // object can be partly filled.
  EXPECT_EQ(datFile.getDatabases()->getNumberOfDatabases(), 1);
  EXPECT_FALSE(datFile.getParseOptions()->isSectionAvailable());
}

TEST(DatFileRemote, WithoutAFetcherARemotePathFailsWithoutReading) {
  kx_datfile datFile("http://server/korvex/cgi/", 0);
  EXPECT_EQ(datFile.count(), 1);
  // The number differs from kConfigFileMissing: a remote path is not tried as a local file when
  // there is no fetcher.
  EXPECT_EQ(datFile.lastNumber(), kHttpFailed);
  EXPECT_FALSE(datFile.isOk());
}

TEST(GetDatFile, GivesOneObjectWithNothingRead) {
  kx_datfile* first = getDatFile();
  ASSERT_NE(first, nullptr);
  // Callers share one object, so anything one of them reads into it is seen by the others. The
  // checks below hold only while no earlier test in the same process has read a file through it.
  EXPECT_EQ(first, getDatFile());
  EXPECT_EQ(first->count(), 0);
  EXPECT_EQ(first->getFileName(), "");
  EXPECT_FALSE(first->getDatabases()->isSectionAvailable());
}

}  // namespace
}  // namespace tessolin
