// What a search run as root leaves in an installation that the web server's
// user runs: everything made in data/ and logs/ belongs to that user and the
// installation's group, as if the web server had made it, so that the web
// server's searches of the same day go on.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/job_entries.h"
#include "support/awaiting.h"
#include "support/test_data.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

struct Account {
  uid_t user = 0;
  gid_t group = 0;
};

// The web server's stand-in: nobody, in the group nogroup.
bool webAccount(Account& account) {
  const passwd* user = ::getpwnam("nobody");
  const group* group = ::getgrnam("nogroup");
  if (user == nullptr || group == nullptr) return false;
  account = {user->pw_uid, group->gr_gid};
  return true;
}

// data/ and logs/ as scripts/install-tree leaves them for the web server's
// user: its own, the group's to read, set-group-id folders.
void handOver(const fs::path& folder, const Account& web) {
  const auto set = [&](const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), web.user, web.group), 0) << path;
    if (fs::is_directory(fs::symlink_status(path))) {
      ASSERT_EQ(::chmod(path.c_str(), 02750), 0) << path;
    } else if (fs::is_regular_file(fs::symlink_status(path))) {
      ASSERT_EQ(::chmod(path.c_str(), 0640), 0) << path;
    }
  };
  set(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) set(entry.path());
}

// Every entry below folder whose owner or group is not the web server's.
std::vector<std::string> notTheWebUsers(const fs::path& folder, const Account& web) {
  std::vector<std::string> wrong;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0) continue;
    if (status.st_uid != web.user || status.st_gid != web.group) {
      wrong.push_back(entry.path().string() + " " + std::to_string(status.st_uid) + ":" +
                      std::to_string(status.st_gid));
    }
  }
  return wrong;
}

// Waits until every entry of the job list has ended; the count.
std::size_t endedEntries(const EngineTree& tree) {
  lookUntil([&] { return runningEntryCount(tree) == 0; });
  return jobEntries(tree).size();
}

TEST(NphKorvexTreeOwner, ARootBatchSearchLeavesTheWebServerItsDaysFilesAndLogs) {
  Account web;
  if (::geteuid() != 0 || !webAccount(web)) GTEST_SKIP() << "needs root, nobody and nogroup";
  EngineTree tree({"UnixWebUserGroup " + std::to_string(web.group), "UnixDirPerm 2750"});
  tree.installShippedUnimod();
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::string peaks = readFile(testDataPath("e2e/planted.mgf"));
  const fs::path request = tree.root() / "request.txt";
  writeFile(request, multipart(searchForm(), peaks));
  // A search its checks refuse: its message goes to the error log.
  const fs::path refused = tree.root() / "refused.txt";
  writeFile(refused, multipart(with(searchForm(), "TOL", "-5"), peaks));
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  for (const fs::path& file : {request, refused}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  for (const char* folder : {"data", "logs"}) handOver(tree.root() / folder, web);
  const auto batchSearch = [&](const fs::path& body) {
    return tree.run({"1", "-commandline", "-batch"}, requestEnvironment(fs::file_size(body)),
                    "nph-korvex", body);
  };

  // An administrator's batch searches, as root.
  const ChildOutcome rootRefused = batchSearch(refused);
  ASSERT_EQ(rootRefused.exitCode, exitFor(280)) << rootRefused.output;
  const ChildOutcome root = batchSearch(request);
  ASSERT_EQ(root.exitCode, 0) << root.output;
  ASSERT_EQ(endedEntries(tree), 1u);
  for (const char* folder : {"data", "logs"}) {
    EXPECT_EQ(notTheWebUsers(tree.root() / folder, web), std::vector<std::string>{}) << folder;
  }
  std::vector<fs::path> taskLists;
  for (const auto& entry : fs::recursive_directory_iterator(tree.data())) {
    if (entry.path().filename() == "task_id") taskLists.push_back(entry.path());
  }
  ASSERT_EQ(taskLists.size(), 1u);
  struct stat taskList {};
  ASSERT_EQ(::stat(taskLists[0].c_str(), &taskList), 0);
  EXPECT_EQ(taskList.st_mode & 07777, 0640u);
  struct stat day {};
  ASSERT_EQ(::stat(taskLists[0].parent_path().c_str(), &day), 0);
  EXPECT_EQ(day.st_mode & 07777, 02750u);
  const fs::path errorLog = tree.root() / "logs" / "errorlog.txt";
  ASSERT_TRUE(fs::exists(errorLog));
  const std::uintmax_t logSize = fs::file_size(errorLog);

  // The web server's batch searches of the same day, as its user, with the
  // program installed in cgi/ as the web server runs it: the build's own
  // copy may lie in a folder only its owner may enter.
  installProgram(programPath(), tree.cgi(), "nph-korvex");
  const std::string installed = (tree.cgi() / "nph-korvex").string();
  const fs::path outer = tree.root() / "harness";
  fs::create_directory(outer);
  const ChildOutcome webSearch = runInChild(outer, [&] {
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setgid(web.group), 0);
    ASSERT_EQ(::setuid(web.user), 0);
    ASSERT_EQ(::setenv("KORVEX_PROGRAM", installed.c_str(), 1), 0);
    const ChildOutcome search = batchSearch(request);
    EXPECT_EQ(search.exitCode, 0) << search.output;
    EXPECT_EQ(search.output.find("M00411"), std::string::npos) << search.output;
    const ChildOutcome webRefused = batchSearch(refused);
    EXPECT_EQ(webRefused.exitCode, exitFor(280)) << webRefused.output;
  });
  ASSERT_EQ(webSearch.exitCode, 0) << webSearch.output;
  EXPECT_GT(fs::file_size(errorLog), logSize);
  EXPECT_EQ(endedEntries(tree), 2u);
  for (const EntryFacts& entry : jobEntries(tree)) {
    EXPECT_EQ(entry.state, tessolin::kEntryFinished) << entry.jobNumber;
  }
}

}  // namespace
}  // namespace korvex::test
