// The sequence-database actions through msi-host, on korvex.dat files
// composed for each case and real current/ directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installer/korvex_msi_ca/product_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// The parse rules a SwissProt line refers to: an unknown accession form (1),
// the description (2), the current ID form (6), the ID reference (7) and
// the older ID form (10).
constexpr const char* kRules =
    "RULE_1\t\">\\([^ ]*\\)\"\n"
    "RULE_2\t\">[^ ]* \\(.*\\)\"\n"
    "RULE_6\t\">..|[^|]*|\\([^ ]*\\)\"\n"
    "RULE_7\t\"^ID   \\([^ ]*\\)\"\n"
    "RULE_10\t\">[^|]*|\\([^ ]*\\)\"\n";

// A Databases line; accession rule 6 and an active entry are the defaults.
std::string databaseLine(const std::string& name, const std::string& path, int accession = 6,
                         bool active = true) {
  // Builds one tab-separated line of 14 fields, with the accession rule as the eleventh, followed
  // by description rule 2 and ID rule 7. An inactive entry is the same line with "#" in front, so
  // "SwissProt" becomes "#SwissProt".
  return std::string(active ? "" : "#") + name + "\t" + path + "\tAA\t1234\t1\t1\t1\t1\t0\t0\t" +
         std::to_string(accession) + "\t2\t7\t12\n";
}

class SeqDBActions : public ProductActions {
 protected:
  // Writes a complete small file in which each section is closed by "end". The database text goes
  // in unchanged, so its lines must bring their own newlines. A later call replaces the file.
  void writeKorvexDat(const std::string& databases) const {
    writeFile(config() / "korvex.dat", "Databases\n" + databases + "end\nPARSE\n" + kRules +
                                           "end\nWWW\nend\nCluster\nEnabled 0\nend\nUniGene\nend\n"
                                           "Options\nend\nCron\nend\n");
  }
  // Runs over the database fixture. The optional rows are put into it before the actions start,
  // which lets a test plant a row that clashes with one of theirs.
  ActionRun runActions(const std::vector<std::string>& settingsThenActions,
                       const std::string& answers = "", const std::string& removeFileRows = "") {
    Session session;
    session.fixture = "installer/korvex_msi_ca/databases.session";
    session.placeholders = {{"@REMOVEFILE@", removeFileRows},
                            {"@ANSWERS@", answers.empty() ? "" : "[Answers]\n" + answers}};
    return run(settingsThenActions, session);
  }
  fs::path current() const { return m_tree / "sequence" / "SwissProt" / "current"; }
  fs::path old() const { return m_tree / "sequence" / "SwissProt" / "old"; }
  // Each file holds its own name, so a test can tell after a move that the right content arrived.
  void makeFiles(const fs::path& directory, const std::vector<std::string>& names) const {
    fs::create_directories(directory);
    for (const auto& name : names) writeFile(directory / name, name + "\n");
  }
};

// --- CheckSeqDBInstallUI and CheckSeqSLInstallUI

TEST_F(SeqDBActions, TheInstallCheckGivesTheReasonsOfTheInstalledDefinition) {
  // The folder exists but holds no FASTA file, so no reason about a more recent version can mix
  // into these cases.
  const std::string sequence = tree() + "/sequence/SwissProt/";
  fs::create_directories(sequence);
  const std::string path = sequence + "SwissProt_*.fasta";
  // The status combines bits: 0x3 is 0x2 for inactive plus 0x1 for customised, and 0x6 is 0x2 plus
  // 0x4 for incomplete. Rule 1 exists but has an unknown form, hence customised; rule 5 is not in
  // the PARSE section, hence invalid. Rule 10, the older ID form, adds 0x20000 but no reason.
  const struct {
    std::string databases;
    std::string status;
    std::string reasons;
  } cases[] = {
      {"", "0x10000", "<unset>"},
      {databaseLine("SwissProt", path), "0x1000000", "<unset>"},
      {databaseLine("SwissProt", path, 1, false), "0x3",
       "SwissProt is currently set to be inactive.\n"
       "SwissProt configuration appears to have been customised."},
      {databaseLine("SwissProt", path, 5, false), "0x6",
       "SwissProt is currently set to be inactive.\n"
       "SwissProt configuration appears to be incomplete or invalid."},
      {databaseLine("SwissProt", path, 10, false), "0x20002",
       "SwissProt is currently set to be inactive."},
  };
  for (const auto& c : cases) {
    writeKorvexDat(c.databases);
    // The stale value shows that the action clears the property: the first two cases give no
    // reason and must leave it unset.
    const ActionRun run = runActions({"CheckSeqDBInstallUI_ReasonMsg=stale", "CheckSeqDBInstallUI"});
    ASSERT_EQ(run.result, 0u) << run.log;
    // A UI action keeps its last message only.
    EXPECT_EQ(run.property("TessolinLastDoActionLogMsg"), "CheckSeqDBInstallUI:  Result = " + c.status);
    // The property's value runs over lines: read it from the log's end.
    const std::string key = "\nProperty: CheckSeqDBInstallUI_ReasonMsg = ";
    // The key starts with a newline so that it matches at the start of a line. The value then runs
    // up to the next property line, and the search for that begins one character further on so as
    // not to find the same line again. Without a next property the value extends to the end of the
    // log.
    const std::size_t at = run.log.find(key);
    const std::string reasons =
        at == std::string::npos
            ? "<unset>"
            : run.log.substr(at + key.size(), run.log.find("\nProperty: ", at + 1) - at - key.size());
    EXPECT_EQ(reasons, c.reasons) << c.databases;
  }
}

TEST_F(SeqDBActions, ALargerFastaBesideTheDefinitionIsAMoreRecentVersion) {
  const fs::path sequence = m_tree / "sequence" / "SwissProt";
  fs::create_directories(sequence);
  writeFile(sequence / "SwissProt_2026_01.fasta", "");
  // Sets the file's length directly, which saves writing two million bytes; the content plays no
  // part in this test.
  fs::resize_file(sequence / "SwissProt_2026_01.fasta", 2000000);
  // The entry is active and uses the default rules, so the file beside it is the sole reason to be
  // reported.
  writeKorvexDat(databaseLine("SwissProt", sequence.string() + "/SwissProt_*.fasta"));
  const ActionRun run = runActions({"CheckSeqDBInstallUI"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_EQ(run.property("CheckSeqDBInstallUI_ReasonMsg"),
            "A more recent version of SwissProt appears to be present.");
}

TEST_F(SeqDBActions, TheInstallCheckWithoutAReadableFile) {
  // No korvex.dat has been written yet. This is the library's check, yet it clears the same reason
  // property that the SwissProt check uses.
  const ActionRun none = runActions({"CheckSeqDBInstallUI_ReasonMsg=stale", "CheckSeqSLInstallUI"});
  ASSERT_EQ(none.result, 0u) << none.log;
  EXPECT_EQ(none.property("TessolinLastDoActionLogMsg"),
            "CheckSeqSLInstallUI:  No existing configuration file found: " + tree() + "/config/korvex.dat");
  EXPECT_EQ(none.property("CheckSeqDBInstallUI_ReasonMsg"), "<unset>");

  // A directory in place of the file exists but cannot be read. The action still returns 0 and
  // tells the user through the property that the state is unknown.
  fs::create_directories(config() / "korvex.dat");
  const ActionRun unreadable = runActions({"CheckSeqDBInstallUI"});
  ASSERT_EQ(unreadable.result, 0u) << unreadable.log;
  EXPECT_NE(unreadable.log.find("Property: CheckSeqDBInstallUI_ReasonMsg = Unable to read existing "
                                "\"korvex.dat\" configuration file.\nThe state of the SwissProt "
                                "database configuration is unknown.\n"),
            std::string::npos)
      << unreadable.log;
}

// Bad input here means a size that is not a number, an empty name and a name the action does not
// accept. "Other" is refused even though korvex.dat has a line for it.
TEST_F(SeqDBActions, TheInstallCheckFailsOnBadProperties) {
  writeKorvexDat(databaseLine("Other", "/db/Other_*.fasta"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"CheckSeqDBInstallUI_SeqDBFastaSize=12a", "CheckSeqDBInstallUI"},
        std::vector<std::string>{"CheckSeqDBInstallUI_SeqDBName=", "CheckSeqDBInstallUI"},
        std::vector<std::string>{"CheckSeqDBInstallUI_SeqDBName=Other", "CheckSeqDBInstallUI"}}) {
    const ActionRun run = runActions(arguments);
    EXPECT_EQ(run.result, 1603u) << run.log;
  }
  // Runs the last case once more to check that the failure came from the name.
  const ActionRun invalid = runActions({"CheckSeqDBInstallUI_SeqDBName=Other", "CheckSeqDBInstallUI"});
  EXPECT_NE(invalid.log.find("Invalid database name"), std::string::npos) << invalid.log;
}

// --- LocateSeqDBDirs

TEST_F(SeqDBActions, WithoutKorvexDatEveryDatabaseGoesToItsDefault) {
  // SetUp creates the config folder but no korvex.dat, so there are no configured paths to read.
  const ActionRun run = runActions({"LocateSeqDBDirs"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_EQ(run.property("SeqDBDir__SwissProt"), tree() + "/sequence/SwissProt/");
  EXPECT_EQ(run.property("SeqDBCurrentDir__SwissProt"), tree() + "/sequence/SwissProt/current/");
  EXPECT_EQ(run.property("SeqDBCurrentDir__PRIDE_Contaminants"),
            tree() + "/sequence/PRIDE_Contaminants/current/");
  // The parent's target first.
  const std::size_t parent = run.log.find(
      "Setting target path for directory \"SeqDBDir__SwissProt\" to: " + tree() + "/sequence/SwissProt/\n");
  const std::size_t child = run.log.find("Setting target path for directory \"SeqDBCurrentDir__SwissProt\"");
  // Windows Installer resolves a folder's path from its parent, so the parent's target has to be
  // set before the one for current.
  EXPECT_LT(parent, child) << run.log;
  // A missing configuration is a normal first installation and must not bring up the warning about
  // invalid paths.
  EXPECT_EQ(run.log.find("appear to be invalid"), std::string::npos) << run.log;
}

TEST_F(SeqDBActions, ConfiguredDirectoriesAreUsedAndUnusablePathsGoToTheDefault) {
  const std::string swissProt = tree() + "/db/sp/";
  // One usable line and three that are passed over for different reasons: a root placeholder never
  // filled in, a relative path and an inactive entry.
  writeKorvexDat(databaseLine("SwissProt", swissProt + "SwissProt_*.fasta") +
                 databaseLine("PRIDE_Contaminants", "###ROOT###/sequence/x.msp") +
                 databaseLine("Relative", "sequence/Relative/r.fasta") +
                 databaseLine("Inactive", "/x/i.fasta", 6, false));
  const ActionRun run = runActions({"TessolinInstallUISequence=1", "LocateSeqDBDirs"});
  ASSERT_EQ(run.result, 0u) << run.log;
  // The configured FASTA folder serves as the current directory and the folder above it as the
  // database directory: .../db/sp/ gives .../db/.
  EXPECT_EQ(run.property("SeqDBDir__SwissProt"), tree() + "/db/");
  EXPECT_EQ(run.property("SeqDBCurrentDir__SwissProt"), swissProt);
  EXPECT_EQ(run.property("SeqDBCurrentDir__PRIDE_Contaminants"),
            tree() + "/sequence/PRIDE_Contaminants/current/");
  for (const std::string& line : std::vector<std::string>{"\"Inactive\" database is inactive",
        "\"PRIDE_Contaminants\" database has an uninitialised path: ###ROOT###/sequence/",
        "\"Relative\" database has an invalid root path: sequence/Relative/",
        "Found \"SwissProt\" database with fasta directory: " + swissProt + "   (id: SwissProt)"})
    EXPECT_TRUE(run.logged("LocateSeqDBDirs:  " + line)) << line << "\n" << run.log;
  // The closing warning speaks of active databases in general; the single lines checked above name
  // the ones concerned.
  EXPECT_TRUE(run.logged("One or more active database paths in the existing \"korvex.dat\" file "
                         "appear to be invalid.  Default install locations will be used for "
                         "those databases."))
      << run.log;
}

TEST_F(SeqDBActions, ARefusedConfiguredPathIsRetriedAtTheDefault) {
  // The configured directory runs through a file: the installer refuses it.
  writeFile(m_tree / "blocked", "");
  writeKorvexDat(databaseLine("SwissProt", tree() + "/blocked/sp/SwissProt_*.fasta"));
  const ActionRun run = runActions({"LocateSeqDBDirsUI"});
  ASSERT_EQ(run.result, 0u) << run.log;
  // After the refusal the default is set in its place, and the action still succeeds.
  EXPECT_EQ(run.property("SeqDBCurrentDir__SwissProt"), tree() + "/sequence/SwissProt/current/");
  EXPECT_NE(run.log.find("active database paths"), std::string::npos) << run.log;
  // The default was accepted, so the second warning, about default paths, must not appear.
  EXPECT_EQ(run.log.find("default database paths"), std::string::npos) << run.log;
}

TEST_F(SeqDBActions, ClosingWarningsAskAndACancelEndsTheAction) {
  writeFile(m_tree / "blocked", "");
  writeKorvexDat(databaseLine("SwissProt", tree() + "/blocked/sp/SwissProt_*.fasta"));
  // Moves the default location below the same plain file, so that the retry is refused as well.
  const std::string blockedDefault = "KORVEX_SEQUENCE_DIR=" + tree() + "/blocked/";
  const ActionRun asked = runActions({blockedDefault, "LocateSeqDBDirs"});
  // Even with both locations refused the action returns 0: it warns twice and leaves the directory
  // property unset.
  ASSERT_EQ(asked.result, 0u) << asked.log;
  EXPECT_NE(asked.log.find("active database paths"), std::string::npos) << asked.log;
  EXPECT_TRUE(asked.logged("One or more default database paths appear to be invalid.")) << asked.log;
  EXPECT_EQ(asked.property("SeqDBDir__SwissProt"), "<unset>");

  // The cancel answers the first warning. The action ends there with 1602, so the second warning
  // is never logged.
  const ActionRun cancelled = runActions({blockedDefault, "LocateSeqDBDirs"}, "LocateSeqDBDirs=IDCANCEL");
  EXPECT_EQ(cancelled.result, 1602u) << cancelled.log;
  EXPECT_NE(cancelled.log.find("active database paths"), std::string::npos) << cancelled.log;
  EXPECT_EQ(cancelled.log.find("default database paths appear"), std::string::npos) << cancelled.log;

  // With no sequence directory there is no default to fall back on, which is a fatal error and not
  // a warning.
  const ActionRun missing = runActions({"KORVEX_SEQUENCE_DIR=", "LocateSeqDBDirs"});
  EXPECT_EQ(missing.result, 1603u) << missing.log;
}

// --- ReserveSeqDBCost

TEST_F(SeqDBActions, CostIsReservedIn32BitRows) {
  // Without sizes there is nothing to reserve, so no row is added.
  const ActionRun none = runActions({"ReserveSeqDBCost"});
  ASSERT_EQ(none.result, 0u) << none.log;
  EXPECT_EQ(none.log.find("Temporary row:"), std::string::npos) << none.log;

  // The two sizes add up to 5000000000 bytes, more than one signed 32-bit column can hold.
  const ActionRun run = runActions({"ReserveSeqDBCost_SeqDBFastaSize=1000000000",
                                    "ReserveSeqDBCost_SeqDBTotalSize=4000000000", "ReserveSeqDBCost"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(run.logged("ReserveSeqDBCost:  Total reserve cost for sequence database files: 5000000000"))
      << run.log;
  // The total is split into rows of at most 2147483647 bytes: two full rows make 4294967294, and
  // the third takes the remaining 705032706. The running number keeps the row keys distinct.
  for (const auto& [key, bytes] : {std::pair{"1", "2147483647"}, std::pair{"2", "2147483647"},
                                   std::pair{"3", "705032706"}})
    EXPECT_TRUE(run.logged(std::string("Temporary row: ReserveCost: {\"ReserveSeqDBCost_") + key +
                           "\", \"C_SwissProt\", \"SeqDBCurrentDir__SwissProt\", \"" + bytes +
                           "\", \"0\"}"))
        << run.log;

  // The library's counterpart reads its own size property and fails on one that is not a number.
  EXPECT_EQ(runActions({"ReserveSeqDBCost_SeqSLFastaSize=x", "ReserveSeqSLCost"}).result, 1603u);
}

// --- SchedSeqDBSwapOut, carried out by msi-host

TEST_F(SeqDBActions, TheSwapOutRemovesDerivedFilesAndMovesTheRestToOld) {
  // The names are given in sorted order, capitals before small letters, which is the order that
  // the row numbers below follow.
  makeFiles(current(), {"README", "SwissProt.a00", "SwissProt.stats", "notes.txt"});
  makeFiles(old(), {"previous.fasta"});
  const ActionRun run = runActions({"SchedSeqDBSwapOut"});
  ASSERT_EQ(run.result, 0u) << run.log;
  // This local name hides the method current(), which is why the checks further down call it
  // through this->.
  const std::string current = "\"SeqDBCurrentDir__SwissProt\"";
  // README is file 1 and gets no row, but it uses up its number, so the rows begin at current2.
  // The final "1" means removal on installation in RemoveFile and a move instead of a copy in
  // MoveFile; a null destination name keeps the file's name.
  for (const std::string& row : std::vector<std::string>{"RemoveFile: {\"SchedSeqDBSwapOut__current2\", \"C_SwissProt\", \"SwissProt.a00\", " + current + ", \"1\"}",
        "RemoveFile: {\"SchedSeqDBSwapOut__current3\", \"C_SwissProt\", \"SwissProt.stats\", " + current + ", \"1\"}",
        "MoveFile: {\"SchedSeqDBSwapOut__current4\", \"C_SwissProt\", \"notes.txt\", <null>, " + current +
            ", \"SeqDBOldDir__SwissProt\", \"1\"}",
        std::string("RemoveFile: {\"SchedSeqDBSwapOut__old\", \"C_SwissProt\", \"*\", "
                    "\"SeqDBOldDir__SwissProt\", \"1\"}")})
    EXPECT_TRUE(run.logged("Temporary row: " + row)) << row << "\n" << run.log;
  // Carried out: removals first, then the move.
  EXPECT_TRUE(fs::exists(this->current() / "README"));
  EXPECT_FALSE(fs::exists(this->current() / "SwissProt.a00"));
  EXPECT_FALSE(fs::exists(this->current() / "notes.txt"));
  // The file survives in old although "*" is removed there, because that removal runs before the
  // move. In the other order the swap would delete what it had just saved.
  EXPECT_EQ(readFile(old() / "notes.txt"), "notes.txt\n");
  EXPECT_FALSE(fs::exists(old() / "previous.fasta"));
}

TEST_F(SeqDBActions, TheSwapOutLeavesAloneWhatItMustNotTouch) {
  // Nothing to swap: no current directory, or README alone.
  ActionRun run = runActions({"SchedSeqDBSwapOut"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_EQ(run.log.find("Temporary row:"), std::string::npos) << run.log;
  makeFiles(current(), {"README"});
  makeFiles(old(), {"previous.fasta"});
  // README alone does not count as content to swap out, so the files in old are kept too; clearing
  // them would lose the previous version with nothing to replace it.
  run = runActions({"SchedSeqDBSwapOut"});
  EXPECT_EQ(run.log.find("Temporary row:"), std::string::npos) << run.log;
  EXPECT_TRUE(fs::exists(old() / "previous.fasta"));

  // A name holding a wildcard would take other files with it.
  makeFiles(current(), {"a*b.fasta"});
  // RemoveFile treats "*" in a name as a pattern, so a row for this file would also match a name
  // such as "axb.fasta". The action adds no rows at all and leaves the whole folder as it was.
  run = runActions({"SchedSeqDBSwapOut"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(fs::exists(current() / "a*b.fasta"));
  EXPECT_EQ(run.log.find("Temporary row:"), std::string::npos) << run.log;
}

TEST_F(SeqDBActions, TheGlobAndTheLibraryPatternsRemove) {
  makeFiles(current(), {"SwissProt_2026.fasta"});
  const fs::path library = m_tree / "sequence" / "PRIDE_Contaminants" / "current";
  // The first three names are derived or library files to be removed, and keep.txt is the one to
  // be moved. In sorted order it comes second, after the name in capitals, hence current2 in the
  // expected row.
  makeFiles(library, {"PRIDE_Contaminants_1.msp", "lib.cdb", "lib.nist_format", "keep.txt"});
  // Both actions run in one session; their row keys start with the action's name and so do not
  // clash.
  ActionRun run = runActions({"SchedSeqDBSwapOut", "SchedSeqSLSwapOut"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(fs::is_empty(current())) << run.log;
  EXPECT_TRUE(run.logged("Temporary row: MoveFile: {\"SchedSeqSLSwapOut__current2\", \"C_Library\", "
                         "\"keep.txt\", <null>, \"SeqDBCurrentDir__PRIDE_Contaminants\", "
                         "\"SeqDBOldDir__PRIDE_Contaminants\", \"1\"}"))
      << run.log;
  // There is no README in this folder, so nothing is left once the library files are removed and
  // keep.txt is moved.
  EXPECT_EQ(std::distance(fs::directory_iterator(library), fs::directory_iterator()), 0) << run.log;
}

TEST_F(SeqDBActions, ARefusedRowFailsTheSwapOut) {
  makeFiles(current(), {"SwissProt.a00"});
  // The fixture already holds a row with the key current1, the very key that the single file in
  // the folder will ask for.
  const ActionRun run = runActions({"SchedSeqDBSwapOut"}, "",
                                   "SchedSeqDBSwapOut__current1\tC_SwissProt\tx\tSeqDBOldDir__SwissProt\t1");
  // A refused row fails the whole action; carrying on would swap out a part of the files and leave
  // the rest.
  EXPECT_EQ(run.result, 1603u) << run.log;
  EXPECT_NE(run.log.find("Failed to modify view with data: {<null>, \"SchedSeqDBSwapOut__current1\""),
            std::string::npos)
      << run.log;
  // Mode 7 is the Windows Installer mode for inserting a temporary row, which refuses a key that
  // already exists.
  EXPECT_NE(run.log.find("(mode 7)"), std::string::npos) << run.log;
  // The rows are carried out later in the installation, so a failure while they are being
  // scheduled leaves the files in place.
  EXPECT_TRUE(fs::exists(current() / "SwissProt.a00"));
}

}  // namespace
}  // namespace korvex::test
