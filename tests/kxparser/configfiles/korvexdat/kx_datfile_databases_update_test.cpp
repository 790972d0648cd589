// The default databases in the installer's merge of korvex.dat: how far a
// definition differs from the defaults, and its addition or repair from the
// template with the parse rules mapped onto the file's numbers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installer_merge_fixture.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;
using test::InstalledFile;

// A size in bytes. The file made by addLargeFile() is one byte larger, so it just counts as a
// newer release.
constexpr double kThreshold = 1000000000.0;

// Rules of the installed files: the current ID form (6), the description
// (2), both reference forms (7 ID, 8 AC) and the older ID form (10).
constexpr const char* kInstalledRules =
    "RULE_1\t\">\\([^ ]*\\)\"\n"
    "RULE_2\t\">[^ ]* \\(.*\\)\"\n"
    "RULE_6\t\">..|[^|]*|\\([^ ]*\\)\"\n"
    "RULE_7\t\"^ID   \\([^ ]*\\)\"\n"
    "RULE_8\t\"^AC   \\([^ ;]*\\)\"\n"
    "RULE_10\t\">[^|]*|\\([^ ]*\\)\"\n";

// Describes one SwissProt line by the parts the tests vary, with defaults that match the shipped
// definition. The with functions return changed copies, so calls can be chained on a temporary
// inside a parameter list without touching the object they start from.
struct SwissProtLine {
  std::string path;
  int accession = 6;
  int reference = 7;
  int referenceFlag = 0;
  bool active = true;

  SwissProtLine withPath(std::string p) const {
    return change([&](auto& l) { l.path = p; });
  }
  SwissProtLine withAccession(int n) const {
    return change([&](auto& l) { l.accession = n; });
  }
  SwissProtLine withReference(int n, int flag) const {
    return change([&](auto& l) { l.reference = n, l.referenceFlag = flag; });
  }
  SwissProtLine inactive() const {
    return change([](auto& l) { l.active = false; });
  }
  // Works on a copy and returns it. The callbacks capture the caller's arguments by reference,
  // which holds because they run before this function returns.
  template <typename F>
  SwissProtLine change(F f) const {
    SwissProtLine copy = *this;
    f(copy);
    return copy;
  }

  std::string text() const {
    // With the defaults and path P the line reads, tabs shown as blanks, "SwissProt P AA 1234 1 1
    // 1 1 0 0 6 2 7 12". The description rule is fixed at 2 and the taxonomy at 12, so
    // kInstalledRules must keep the description text under number 2.
    return std::string(active ? "" : "#") + "SwissProt\t" + path + "\tAA\t1234\t1\t1\t1\t1\t0\t" +
           std::to_string(referenceFlag) + "\t" + std::to_string(accession) + "\t2\t" +
           std::to_string(reference) + "\t12\n";
  }
};

class DefaultDatabases : public test::InstallerMergeTest {
 protected:
  // The directory of the default file pattern, made in the web root.
  std::string directory() const {
    const fs::path dir = m_root / "sequence" / "SwissProt";
    // Does nothing if the directory exists already, so directory() may be called repeatedly within
    // a test.
    fs::create_directories(dir);
    return dir.string();
  }
  std::string defaultPath() const { return directory() + "/SwissProt_*.fasta"; }

  // Reads an installed file with these database lines into m_merged.
  kx_datfile& installed(const std::string& databases, const std::string& rules = kInstalledRules) {
    InstalledFile file;
    file.databases = databases;
    file.parse = rules;
    const fs::path path = m_root / "korvex.dat";
    korvex::test::writeFile(path, file.text());
    // The installed file is read straight into m_merged without a merge, which lets a test call
    // the check or the repair alone on a known state.
    m_merged.setFileName(path.string().c_str());
    m_merged.readFile();
    EXPECT_TRUE(m_merged.isOk()) << m_merged.lastText();
    return m_merged;
  }
  void addLargeFile() const {
    // The name fits the pattern SwissProt_*.fasta and the file lies in the directory that
    // defaultPath() names; both are needed for it to be considered.
    const fs::path big = fs::path(directory()) / "SwissProt_2024.fasta";
    korvex::test::writeFile(big, "");
    fs::resize_file(big, 1000000001);  // sparse: takes no disk space
  }

  // Runs the repair of SwissProt against the fixture's template.
  bool updateSwissProt(kx_databases& databases, kx_parseoptions& rules) {
    // The template is loaded afresh for each call and lives only until the call returns. Databases
    // and rules are the caller's own objects, which the repair changes in place.
    kx_datfile offered(m_inputs.templateFile.c_str(), 0);
    return m_merged._updateDefaultDatabase(m_errors, "SwissProt", "SwissProt_*.fasta", databases,
                                           *offered.getDatabases(), rules,
                                           *offered.getParseOptions());
  }
};

// The expected status may combine several flags, as the case with another file name does.
struct CheckCase {
  const char* label;
  const char* name;
  SwissProtLine line;  // its path "" is the default one
  unsigned status;
};

class InstallRequestCheck : public DefaultDatabases,
                            public testing::WithParamInterface<CheckCase> {};

TEST_P(InstallRequestCheck, ClassifiesTheDefinition) {
  const CheckCase& c = GetParam();
  SwissProtLine line = c.line;
  // The default path lies below the fixture's root, which exists only once a test runs, while the
  // parameters are built earlier. An empty path therefore stands in until here.
  if (line.path.empty()) line.path = defaultPath();
  // For the missing case no database line is written at all, and the line held in the parameter is
  // ignored.
  installed(c.status == kx_datfile::kSeqDBMissing ? "" : line.text());
  EXPECT_EQ(m_merged.checkSeqDBInstallRequest(c.name, kThreshold), c.status) << c.label;
}

// The first case asks for a name that is not among the defaults and gets 0, although a SwissProt
// line is present. Accession rule 10 holds the older ID text and counts as older, whereas rule 1
// matches neither form and counts as customised. With reference flag 1, rule 7 is still the
// default, but rule 8, the AC form, is incomplete.
INSTANTIATE_TEST_SUITE_P(
    Definitions, InstallRequestCheck,
    testing::Values(
        CheckCase{"another name", "EcoliK12", SwissProtLine(), 0},
        CheckCase{"missing", "SwissProt", SwissProtLine(), kx_datfile::kSeqDBMissing},
        CheckCase{"inactive", "SwissProt", SwissProtLine().inactive(), kx_datfile::kSeqDBInactive},
        CheckCase{"older ID form", "SwissProt", SwissProtLine().withAccession(10),
                  kx_datfile::kSeqDBOlderRule},
        CheckCase{"other file name", "SwissProt",
                  SwissProtLine().withPath("../sequence/SwissProt/SwissProt_2.fasta"),
                  kx_datfile::kSeqDBOtherFileName | kx_datfile::kSeqDBCustomised},
        CheckCase{"backslashes only", "SwissProt",
                  SwissProtLine().withPath("..\\sequence\\SwissProt\\SwissProt_*.fasta"),
                  kx_datfile::kSeqDBIncomplete},
        CheckCase{"AC reference with the ID kind", "SwissProt", SwissProtLine().withReference(8, 1),
                  kx_datfile::kSeqDBIncomplete},
        CheckCase{"ID reference with the ID kind", "SwissProt", SwissProtLine().withReference(7, 1),
                  kx_datfile::kSeqDBAsDefault},
        CheckCase{"customised accession", "SwissProt", SwissProtLine().withAccession(1),
                  kx_datfile::kSeqDBCustomised},
        CheckCase{"all default", "SwissProt", SwissProtLine(), kx_datfile::kSeqDBAsDefault}),
    [](const testing::TestParamInfo<CheckCase>& info) {
      // Test names may hold only letters, digits and underscores, and the labels contain blanks,
      // so the index is used instead. The label is printed when a case fails.
      return "Case" + std::to_string(info.index);
    });

TEST_F(DefaultDatabases, ALargerFileBesideIsANewerRelease) {
  installed(SwissProtLine().withPath(defaultPath()).text());
  addLargeFile();
  EXPECT_EQ(m_merged.checkSeqDBInstallRequest("SwissProt", kThreshold),
            kx_datfile::kSeqDBAsDefault | kx_datfile::kSeqDBNewerFile);
  // The file of 1000000001 bytes lies below this threshold, so the flag for a newer file
  // disappears and the rest of the status stays the same.
  EXPECT_EQ(m_merged.checkSeqDBInstallRequest("SwissProt", 2000000000.0),
            kx_datfile::kSeqDBAsDefault);
}

TEST_F(DefaultDatabases, ACompleteDefinitionIsLeftAloneBesideALargerFile) {
  const std::string line = SwissProtLine().withPath(defaultPath()).text();
  installed(line);
  addLargeFile();
  // Copies, so the repair can be compared with what was read while m_merged keeps its own lists.
  kx_databases databases = *m_merged.getDatabases();
  kx_parseoptions rules = *m_merged.getParseOptions();
  // The result does not tell whether something was changed: the tests below get false after a
  // repair as well. The unchanged line and the empty message list are the proof here.
  EXPECT_FALSE(updateSwissProt(databases, rules));
  EXPECT_EQ(databases.lineAt(0) + "\n", line);
  EXPECT_EQ(m_errors.count(), 0);
}

TEST_F(DefaultDatabases, AnInactiveDefinitionIsRepairedInItsOwnDirectory) {
  installed(
      SwissProtLine().withPath(directory() + "/old.fasta").withAccession(1).inactive().text());
  kx_databases databases = *m_merged.getDatabases();
  kx_parseoptions rules = *m_merged.getParseOptions();
  EXPECT_FALSE(updateSwissProt(databases, rules));
  const kx_databaseentry& entry = *databases.getDatabase(0);
  EXPECT_TRUE(entry.isActiveFlag());
  // The old file name is replaced by the default pattern, but the directory of the entry is kept.
  EXPECT_EQ(entry.getPath(), defaultPath());
  EXPECT_EQ(entry.getAccessionRule(), 6);
  EXPECT_EQ(entry.getTaxonomyIndex(), 12);
  // Only the accession is reported, from 1 to 6. The reference rule 7 already had the right text
  // and causes no message.
  EXPECT_EQ(texts(66060),
            std::vector<std::string>{"Changed accession parse rule from rule 1 to 6"});
  // 66053 announces an added entry, and here an existing one was repaired.
  EXPECT_TRUE(texts(66053).empty());
}

TEST_F(DefaultDatabases, TheHighestEqualRuleWinsElseTheLowestFreeSlot) {
  // The accession text stands as rules 3 and 20; the reference text nowhere.
  const std::string rules =
      "RULE_1\t\">\\([^ ]*\\)\"\nRULE_2\t\">[^ ]* \\(.*\\)\"\n"
      "RULE_3\t\">..|[^|]*|\\([^ ]*\\)\"\nRULE_4\t\"x\\(y\\)\"\n"
      "RULE_20\t\">..|[^|]*|\\([^ ]*\\)\"\n";
  // Rule 1 serves as accession and as reference, and both are wrong, so each has to be mapped
  // anew.
  installed(
      SwissProtLine().withPath("..\\SwissProt.fasta").withAccession(1).withReference(1, 0).text(),
      rules);
  kx_databases databases = *m_merged.getDatabases();
  kx_parseoptions working = *m_merged.getParseOptions();
  EXPECT_FALSE(updateSwissProt(databases, working));
  const kx_databaseentry& entry = *databases.getDatabase(0);
  EXPECT_EQ(entry.getAccessionRule(), 20);
  // Slots 1 to 4 are taken and no rule holds the reference text, so it is added as number 5, the
  // lowest free one, although 20 is also in use.
  EXPECT_EQ(entry.getAccessionRefRule(), 5);
  // Unlike the entry repaired in its own directory, this one does not keep its relative path. The
  // ###ROOT### marker is still unreplaced after this call.
  EXPECT_EQ(entry.getPath(), "###ROOT###/sequence/SwissProt/SwissProt_*.fasta");
  EXPECT_EQ(working.valueOf("RULE_5"), "\"^ID   \\([^ ]*\\)\"");
  // The two blanks in "reference  parse" belong to the message and must not be tidied here alone.
  EXPECT_EQ(texts(66060),
            (std::vector<std::string>{"Changed accession parse rule from rule 1 to 20",
                                      "Changed accession reference  parse rule from rule 1 to 5"}));
  EXPECT_EQ(texts(66055), std::vector<std::string>{"Added parse rule number 5"});
}

TEST_F(DefaultDatabases, WithoutAFreeRuleTheMergeGoesOnWithAnError) {
  std::string rules;
  // Fills slots 1 to 255 with texts that all differ from the template's, so there is neither an
  // equal rule to reuse nor a free slot. Slot 0 is left unset, and still no place is found.
  for (int n = 1; n < 256; ++n) {
    rules += "RULE_" + std::to_string(n) + "\t\"r" + std::to_string(n) + "\\([^ ]*\\)\"\n";
  }
  InstalledFile file;
  file.parse = rules;
  // The merge returns true even though an error was recorded, so a caller has to look at the
  // messages as well.
  ASSERT_TRUE(merge(file.text(), kx_datfile::kMergeSwissProt));
  EXPECT_FALSE(texts(6146).empty());
  EXPECT_FALSE(m_errors.isOk());
  EXPECT_EQ(texts(66053),
            std::vector<std::string>{"Adding entry for database SwissProt to korvex.dat"});
  // The option is filled in by the merge, which shows that the steps beyond the databases ran
  // despite the error.
  EXPECT_FALSE(m_merged.getKorvexOptions()->valueOf("ResultsFullURL").empty());
}

TEST_F(DefaultDatabases, ATemplateWithoutTheDatabaseIsAWarning) {
  // With no merge flag set no default database is added, so the list starts out empty.
  ASSERT_TRUE(merge(InstalledFile().text(), 0));
  kx_databases databases = *m_merged.getDatabases();
  kx_parseoptions rules = *m_merged.getParseOptions();
  // A default-constructed file has no database entries and plays the part of a template that lacks
  // the definition.
  kx_datfile offered;
  EXPECT_FALSE(m_merged._updateDefaultDatabase(m_errors, "SwissProt", "SwissProt_*.fasta",
                                               databases, *offered.getDatabases(), rules,
                                               *offered.getParseOptions()));
  EXPECT_EQ(texts(6145),
            std::vector<std::string>{"No entry for SwissProt found in not.korvex.dat"});
  // Nothing may be left behind, such as an entry created before the lookup in the template failed.
  EXPECT_EQ(databases.getNumberOfDatabases(), 0);
}

TEST_F(DefaultDatabases, AnAddedLibraryBringsItsLibraryOptions) {
  ASSERT_TRUE(merge(InstalledFile().text(), kx_datfile::kMergeSpectralLibrary));
  const kx_libraryoptions& library = *m_merged.getLibraryOptions();
  // Fatal, because the values below mean nothing unless the section was brought along with the
  // database.
  ASSERT_TRUE(library.isSectionAvailable());
  EXPECT_EQ(library.getTolInPPM("PRIDE_Contaminants"), 25);
  EXPECT_EQ(library.valueOf("PRIDE_Contaminants_tolInDa"), "0.6");
  EXPECT_EQ(library.getReferenceFasta("PRIDE_Contaminants"), "contaminants.fasta");
  EXPECT_EQ(library.leadingComments(), "# library tolerances\n");
  // After a whole merge the path holds the real sequence directory, whereas the direct repair call
  // above leaves ###ROOT### in place.
  EXPECT_EQ(m_merged.getDatabases()->getDatabase(0)->getPath(),
            m_inputs.sequenceDir + "/PRIDE_Contaminants/PRIDE_Contaminants_*.msp");
}

}  // namespace
}  // namespace tessolin
