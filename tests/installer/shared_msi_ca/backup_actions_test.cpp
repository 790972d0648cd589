// BackupNonversionedFiles through msi-host over an installation laid out as
// the Linux package installs it: dpkg gives every file the time it has in
// the package, so a file's last write is older than its birth until
// someone edits it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "installer/shared_msi_ca/shared_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

constexpr char kNotice[] =
    "One or more existing files have been backed up. After the installation completes, you may want to "
    "merge any local changes into the updated files. The old files are in: ";

std::string Escaped(const std::string& text) {
  // The replacement is a literal backslash followed by $&, the matched character, so "a.b" becomes
  // "a\.b" and a path can stand in a larger pattern.
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

bool HasBirthTimes(const fs::path& file) {
  struct statx times {};
  // statx can succeed on a file system that keeps no birth time; the returned mask tells whether
  // the field was filled in.
  return ::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &times) == 0 && (times.stx_mask & STATX_BTIME) != 0;
}

class BackupActions : public SharedActions {
 protected:
  void SetUp() override {
    fs::create_directories(m_tree / "config");
    fs::create_directories(m_tree / "html");
    for (const char* file : {"config/korvex.dat", "config/enzymes", "html/index.html"}) Install(file);
    // Edited a second after installation.
    writeFile(m_tree / "config/korvex.dat", "edited\n");
    // Written moments after its creation, the file would have nearly equal birth and write times.
    // Setting the write time a second ahead makes it clearly the later one.
    fs::last_write_time(m_tree / "config/korvex.dat", fs::file_time_type::clock::now() + std::chrono::seconds(1));
  }
  // The content has to be written before the time is set back 30 days, as writing would move the
  // time to now again. The birth time can't be set this way and stays at the moment of the test.
  void Install(const std::string& file) {
    writeFile(m_tree / file, "as packaged: " + file + "\n");
    fs::last_write_time(m_tree / file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  }
  // Properties come first as NAME=VALUE and the action to run comes last, so extra ones are put in
  // between. The target and source settings hold the names of other properties, BACKUPDIR and
  // INSTALLDIR, which in turn hold the paths.
  ProgramRun Backup(const std::string& modified, const std::string& always,
                    const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {
        "BackupNonversionedFilesTargDir=BACKUPDIR", "BACKUPDIR=" + m_backup.string(),
        "BackupNonversionedFilesSrcDir=INSTALLDIR", "INSTALLDIR=" + m_tree.string(),
        "BackupNonversionedFilesIncludeModified=" + modified, "BackupNonversionedFilesIncludeAlways=" + always,
        "BackupNonversionedFilesExclude=*.bak"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back("BackupNonversionedFiles");
    return Run(arguments);
  }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
  fs::path m_tree = m_dir / "korvex";
  fs::path m_backup = m_dir / "backup";
};

TEST_F(BackupActions, KeepsTheEditedFileAndNotTheUntouchedOnes) {
  // Whether a file was edited is judged against its birth time, so without one this test can't
  // tell the two config files apart.
  if (!HasBirthTimes(m_tree / "config/korvex.dat")) GTEST_SKIP() << "the file system keeps no birth times";
  const ProgramRun run = Backup("config;config/*", "");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(readFile(m_backup / "config/korvex.dat"), "edited\n");
  EXPECT_FALSE(fs::exists(m_backup / "config/enzymes"));
  EXPECT_FALSE(fs::exists(m_backup / "html"));
  EXPECT_TRUE(Logged(run, "BackupNonversionedFilesDeferred:  Ignoring unmodified file: " +
                              (m_tree / "config/enzymes").string()))
      << run.output;
  // Shown to the user: a warning is a message box.
  EXPECT_NE(run.output.find(kNotice + m_backup.string() + "\nMessage box answer: IDOK."), std::string::npos)
      << run.output;
}

TEST_F(BackupActions, AFileOfBothListsIsCopiedOnceIntoItsSubfolder) {
  const ProgramRun run = Backup("config;config/korvex.dat", "config;config/korvex.dat;html;html/*");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // One copy each for korvex.dat, though both lists name it, and index.html. No birth times are
  // needed here, as the second list takes files whether edited or not.
  EXPECT_EQ(Count(run.output, "Copying file"), 2u) << run.output;
  EXPECT_EQ(readFile(m_backup / "config/korvex.dat"), "edited\n");
  EXPECT_EQ(readFile(m_backup / "html/index.html"), "as packaged: html/index.html\n");
}

TEST_F(BackupActions, QuietWhenPreparingAPatchAndUniqueFoldersOnRequest) {
  // The patch property turns the notice from a message box into a plain log line; the unique
  // setting adds an underscore and 14 digits to the folder name.
  const ProgramRun run = Backup("", "html;html/*", {"PREUPGRADE_PATCH=1", "BackupNonversionedFilesTargUnique=1"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string data = PropertyOf(run, "BackupNonversionedFilesExec");
  // The data handed to the deferred action has six items separated by bars: target, source,
  // modified list, always list, exclusions and a flag. The fixed parts are escaped because they
  // contain bars, dots and stars; only the digits are matched as a pattern.
  const std::regex expected(Escaped(m_backup.string()) + "_[0-9]{14}" +
                            Escaped("|" + m_tree.string() + "||html;html/*|*.bak|1"));
  EXPECT_TRUE(std::regex_match(data, expected)) << data;
  // The digits can't be known beforehand, so the real folder is taken from the data, up to the
  // first bar.
  const std::string folder = data.substr(0, data.find('|'));
  EXPECT_EQ(readFile(fs::path(folder) / "html/index.html"), "as packaged: html/index.html\n");
  EXPECT_TRUE(Logged(run, kNotice + folder)) << run.output;
  EXPECT_EQ(run.output.find("Message box answer"), std::string::npos) << run.output;
}

TEST_F(BackupActions, NothingToBackUp) {
  // One round has no patterns at all, the other a pattern that matches no file. Both count as
  // success, and the backup folder is not even created.
  for (const auto& [modified, always] : {std::pair<std::string, std::string>{"", ""}, {"*.none", ""}}) {
    const ProgramRun run = Backup(modified, always);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Logged(run, "BackupNonversionedFilesDeferred:  File list is empty - nothing to backup."))
        << run.output;
  }
  EXPECT_FALSE(fs::exists(m_backup));
}

TEST_F(BackupActions, TheEntryNeedsExactlySixItems) {
  // Five items and seven are both refused, so surplus data is not ignored. The deferred action is
  // run directly here, with its data given as a property.
  for (const char* data : {"a|b|c|d|0", "a|b|c|d|e|0|x"}) {
    const ProgramRun run = Run({std::string("BackupNonversionedFilesExec=") + data, "BackupNonversionedFilesExec"});
    // A process exit status keeps only the low eight bits, so 1603 (0x643) arrives as 0x43, which
    // is 67.
    EXPECT_EQ(run.exitCode, 1603 & 0xFF);
    EXPECT_TRUE(Logged(run, "BackupNonversionedFilesDeferred:  Missing or incomplete CA data  (0x80070057)"))
        << run.output;
  }
}

}  // namespace
}  // namespace korvex::test
