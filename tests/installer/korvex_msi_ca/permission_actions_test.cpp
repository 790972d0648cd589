// FixDirPermissions and its deferred entry through msi-host, on an
// installation folder with access lists read back by libacl.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "installer/korvex_msi_ca/product_actions.h"
#include "support/access_list_text.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// The folders that must end up writeable for the configured group; the installation root above
// them gets read and execute.
constexpr const char* kWorkingDirectories[] = {"config", "data", "logs", "sequence",
                                               "sessions", "taxonomy", "unigene"};

// Counts occurrences that do not overlap, because the search resumes after the whole match: "aa"
// is found twice in "aaaa". The part must not be empty, or the position would never advance.
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
    ++count;
  return count;
}

class FixDirPermissions : public ProductActions {
 protected:
  void SetUp() override {
    ProductActions::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked again
    // before this one goes on.
    if (IsSkipped()) return;
    for (const char* directory : kWorkingDirectories) fs::create_directories(m_tree / directory);
    writeKorvexDat("NTIUserGroup daemon\n");
  }
  // Starts from the shipped file at each call, so a second call replaces the options of the first.
  // The options must end with a newline, and the file must have an Options line.
  void writeKorvexDat(const std::string& options) {
    std::string text = readFile(shippedKorvexDat());
    // The 9 is the length of "\nOptions\n": seven letters and two newlines. The new text therefore
    // becomes the first line of the section.
    text.insert(text.find("\nOptions\n") + 9, options);
    writeFile(config() / "korvex.dat", text);
  }
  // The paths end in a slash, and the expected log lines repeat them in that form.
  std::vector<std::string> settings() const {
    return {"KorvexLogsDir=" + tree() + "/logs/", "KorvexSessionsDir=" + tree() + "/sessions/",
            "KorvexTaxonomyDir=" + tree() + "/taxonomy/", "KorvexUnigeneDir=" + tree() + "/unigene/"};
  }
  ActionRun fix() {
    std::vector<std::string> arguments = settings();
    arguments.push_back("FixDirPermissions");
    return run(arguments);
  }
};

TEST_F(FixDirPermissions, GrantsNamedGroupsOnlyAndNeverOthers) {
  const ActionRun run = fix();
  ASSERT_EQ(run.result, 0u) << run.log;
  // The settings do not pass this property; the action has to work it out.
  EXPECT_EQ(run.property("KORVEX_DATA_DIR"), tree() + "/data/");
  EXPECT_TRUE(run.logged("FixDirPermissionsDeferred:  Granting read/execute to \"daemon\" on: " + tree() + "/"))
      << run.log;
  EXPECT_TRUE(run.logged("FixDirPermissionsDeferred:  Granting full control to \"daemon\" on: " + tree() + "/data/"));
  // InterFileBasePath ../data, from the configuration directory.
  EXPECT_TRUE(run.logged("FixDirPermissionsDeferred:  Granting full control to \"daemon\" on: " + tree() +
                         "/config/../data"));
  // S-1-5-32-545 is the well-known identifier of the built-in Users group, which stands for
  // www-data on this host.
  EXPECT_TRUE(run.logged("FixDirPermissionsDeferred:  Granting full control to \"S-1-5-32-545\" (\"www-data\") on: " +
                         tree() + "/sequence/"));
  EXPECT_EQ(run.log.find("could not be made writeable"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("Unable to set the permissions"), std::string::npos);

  EXPECT_TRUE(hasAccessEntry(m_tree.path(), "group:daemon:r-x"));
  EXPECT_TRUE(hasAccessEntry(m_tree.path(), "group:daemon:r-x", true));
  for (const char* directory : kWorkingDirectories) {
    EXPECT_TRUE(hasAccessEntry(m_tree / directory, "group:daemon:rwx")) << directory;
    EXPECT_TRUE(hasAccessEntry(m_tree / directory, "group:daemon:rwx", true)) << directory;
    // The grant to a named group must not be widened to full access for everybody else.
    EXPECT_EQ(accessListText(m_tree / directory).find("other::rwx"), std::string::npos);
  }
  for (const char* directory : {"sequence", "taxonomy", "unigene"})
    EXPECT_TRUE(hasAccessEntry(m_tree / directory, "group:www-data:rwx", true)) << directory;
  // The logs folder is writeable for daemon, but www-data gets its grant on the three database
  // folders and not here.
  EXPECT_FALSE(hasAccessEntry(m_tree / "logs", "group:www-data:rwx"));
  // korvex.dat (it can hold a proxy password) is read by the group, not by others.
  EXPECT_TRUE(hasAccessEntry(config() / "korvex.dat", "group:daemon:rw-"));
}

TEST_F(FixDirPermissions, AMissingDirectoryFailsOncePerPassAndWarnsOnce) {
  // The folder is still empty at this point, which fs::remove needs in order to delete it.
  fs::remove(m_tree / "sequence");
  const ActionRun run = fix();
  ASSERT_EQ(run.result, 0u) << run.log;
  // Two passes each log the failure once, while the warning to the user is not repeated. The
  // action still returns 0.
  EXPECT_EQ(countOf(run.log, "Failed to retrieve DACL for: " + tree() + "/sequence/"), 2u) << run.log;
  EXPECT_EQ(countOf(run.log, "One or more Korvex directories could not be made writeable."), 1u);
  // The folders that come after the missing one in the list are still granted.
  EXPECT_TRUE(hasAccessEntry(m_tree / "taxonomy", "group:www-data:rwx"));
  EXPECT_TRUE(hasAccessEntry(m_tree / "unigene", "group:daemon:rwx"));
}

TEST_F(FixDirPermissions, WithoutAGroupSettingTheAccountIsGuests) {
  // Rewrites the file without the NTIUserGroup line that SetUp added, so the action falls back to
  // its default account.
  writeKorvexDat("");
  const ActionRun run = fix();
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(run.logged("FixDirPermissionsDeferred:  Granting read/execute to \"Guests\" on: " + tree() + "/"));
  // No group or user has that name here: logged, warned about, not fatal.
  EXPECT_NE(run.log.find("Failed to set entries in DACL for: " + tree() + "/"), std::string::npos);
  // Both warnings are expected, since an unknown account makes the grant on the root fail as well
  // as those on the working folders.
  EXPECT_EQ(countOf(run.log, "Unable to set the permissions on the Korvex root directory."), 1u);
  EXPECT_EQ(countOf(run.log, "One or more Korvex directories could not be made writeable."), 1u);
}

TEST_F(FixDirPermissions, AnUnreadableKorvexDatChangesNothing) {
  fs::remove(config() / "korvex.dat");
  // A directory under the file's name makes the path exist but fail to read. The real file has to
  // go first, because the name is taken.
  fs::create_directory(config() / "korvex.dat");
  const ActionRun run = fix();
  EXPECT_EQ(run.result, 1603u);
  EXPECT_NE(run.log.find("FixDirPermissionsDeferred:  Failed to read korvex.dat: "), std::string::npos) << run.log;
  // The read failure must stop the action before it grants anything, so the group has no entry on
  // the data folder.
  EXPECT_FALSE(hasAccessEntry(m_tree / "data", "group:daemon:rwx"));
}

TEST_F(FixDirPermissions, ALinkedDataDirectoryIsGrantedThroughItsTarget) {
  fs::remove(m_tree / "data");
  fs::create_directory(m_tree / "stored");
  fs::create_directory_symlink(m_tree / "stored", m_tree / "data");
  ActionRun run = fix();
  ASSERT_EQ(run.result, 0u) << run.log;
  // The property holds the folder behind the link and not the path of the link itself.
  EXPECT_EQ(run.property("KORVEX_DATA_DIR"), tree() + "/stored/");
  EXPECT_TRUE(hasAccessEntry(m_tree / "stored", "group:daemon:rwx"));

  // The link has gone by the time the script runs: it is made again first.
  fs::remove(m_tree / "data");
  // Making the target folder anew drops the entries granted by the first run, so the check after
  // the direct call proves that this call granted them.
  fs::remove(m_tree / "stored");
  fs::create_directory(m_tree / "stored");
  // Items are joined by a bar: four here and five in the loop make nine. The tenth, the link's
  // target, is added at the call, so that the same string can serve later as incomplete data.
  std::string data = config().string() + "/korvex.dat|" + tree() + "/|" + config().string() + "/|" +
                     tree() + "/data/";
  for (const char* directory : {"logs", "sequence", "sessions", "taxonomy", "unigene"})
    data += "|" + tree() + "/" + directory + "/";
  EXPECT_EQ(callEntry("FixDirPermissionsDeferred", 1025, data + "|" + tree() + "/stored/"), 0u);
  EXPECT_TRUE(entryLogged("FixDirPermissionsDeferred:  Return 1 from CreateSymbolicLink(" + tree() +
                          "/data/, " + tree() + "/stored/, SYMBOLIC_LINK_FLAG_DIRECTORY"));
  EXPECT_TRUE(fs::is_symlink(m_tree / "data"));
  EXPECT_TRUE(hasAccessEntry(m_tree / "stored", "group:daemon:rwx", true));

  // Only a scheduled run works; the data must have ten items.
  fs::remove(m_tree / "data");
  // These are 1025 plus 256 for rollback and 1025 plus 512 for commit. Both return 0 without
  // making the link again.
  for (unsigned type : {1281u, 1537u}) {
    EXPECT_EQ(callEntry("FixDirPermissionsDeferred", type, data + "|" + tree() + "/stored/"), 0u);
    EXPECT_FALSE(fs::is_symlink(m_tree / "data"));
  }
  // Nine items instead of ten: the entry fails with 1603 and logs 0x80070057, the code for an
  // invalid argument.
  EXPECT_EQ(callEntry("FixDirPermissionsDeferred", 1025, data), 1603u);
  EXPECT_TRUE(entryLogged("FixDirPermissionsDeferred:  Missing or incomplete CA data  (0x80070057)"));
}

}  // namespace
}  // namespace korvex::test
