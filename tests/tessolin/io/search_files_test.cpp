#include "tessolin/io/search_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/in_use_mark.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;

// What the monitor finds in a data directory: each case a results file
// (or none) with the files beside it, marked in use or not, written just
// now or long ago.
TEST(AbandonedSearchResults, TellsAbandonedSearchesByTheirFiles) {
  struct Case {
    const char* results;  // "" for none
    const char* content;
    std::vector<const char*> beside;
    bool marked;
    bool old;
    bool abandoned;
  };
  const Case cases[] = {
      {"a.dat", "", {"a.dat.inp"}, false, false, true},               // killed during its upload
      {"b.dat", "", {"b.dat.inp"}, true, false, false},               // its search still runs
      {"c.dat", "results", {"c.dat.flg"}, false, true, false},        // a finished search
      {"d.dat", "", {}, false, true, true},                           // killed before any upload
      {"e.dat", "", {}, false, false, false},                         // just created, not yet marked
      {"f.dat", "results", {"f.dat.que.1.kgf"}, false, true, false},  // a kept library
      {"", "", {"g.dat.tmp"}, false, true, true},                     // results already removed
      {"", "", {"h.dat.sumque"}, false, false, false},                // ... a moment ago
      {"", "", {"korvex.control.tmp"}, false, true, false},           // no search's file
      {"i.DAT", "", {"i.DAT.que.3", "i.DAT.pepres"}, false, false, true},
      // a cluster master's files for its nodes
      {"j.dat", "", {"j.dat.inp.2"}, false, false, true},
      {"", "", {"k.dat.001", "k.dat.001.pip"}, false, true, true},
      {"l.dat", "results", {"l.dat.1234"}, false, true, false},       // no node's file
      // written aside until its search finishes: never a finished file
      {".unfinished/m.dat", "results", {}, false, true, true},
      {".unfinished/n.dat", "results", {}, true, true, false},        // its search still runs
      {".unfinished/o.dat", "", {".unfinished/o.dat.inp"}, false, false, true},
  };
  korvex::test::TempDir dir;
  fs::create_directory(dir / ".unfinished");
  std::vector<korvex::platform::InUseMark> marks(std::size(cases));
  std::vector<std::string> expected;
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::vector<std::string> files(c.beside.begin(), c.beside.end());
    if (*c.results != '\0') {
      korvex::test::writeFile(dir / c.results, c.content);
      if (c.marked) {
        ASSERT_TRUE(marks[i].hold((dir / c.results).string()));
      }
    }
    for (const std::string& file : files) korvex::test::writeFile(dir / file, "x");
    if (c.old) {
      files.push_back(c.results);
      for (const std::string& file : files) {
        if (!file.empty()) fs::last_write_time(dir / file, longAgo);
      }
    }
    if (c.abandoned) {
      std::string name = c.results;
      if (name.empty()) name = std::string(c.beside[0]).substr(0, std::string(c.beside[0]).find(".dat") + 4);
      expected.push_back((dir / name).string());
    }
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> found = abandonedSearchResults(dir.path().string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
}

// A results file named on the command line is written aside in an
// unfinished folder beside its place, under its own name; a search that
// will not finish takes its files there (whatever the name's ending) and
// the folder with them once it is empty.
TEST(UnfinishedResults, AreWrittenAsideAndTakenWithTheirFolder) {
  EXPECT_EQ(unfinishedResultsPath("../data/x.dat"), "../data/.unfinished/x.dat");
  EXPECT_EQ(unfinishedResultsPath("x.dat"), ".unfinished/x.dat");
  EXPECT_TRUE(isUnfinishedResultsPath("../data/.unfinished/x.dat"));
  EXPECT_FALSE(isUnfinishedResultsPath("../data/x.dat"));
  EXPECT_FALSE(isUnfinishedResultsPath(".unfinished"));
  for (const char* place : {"../data/x.dat", "x.dat", "/abs/.hidden/x", "a/.unfinished.dat"}) {
    EXPECT_EQ(placeOfUnfinishedResults(unfinishedResultsPath(place)), place);
  }
  EXPECT_EQ(placeOfUnfinishedResults("../data/x.dat"), "");

  korvex::test::TempDir dir;
  const fs::path folder = dir / ".unfinished";
  fs::create_directory(folder);
  for (const char* name : {"r.txt", "r.txt.inp", "r.txt.tmp", "r.txt.flg", "s.dat"}) {
    korvex::test::writeFile(folder / name, "x");
  }
  removeAbandonedSearchFiles((folder / "r.txt").string(), false, 0);
  EXPECT_FALSE(fs::exists(folder / "r.txt"));
  EXPECT_FALSE(fs::exists(folder / "r.txt.inp"));
  EXPECT_TRUE(fs::exists(folder / "s.dat"));  // another search's
  removeAbandonedSearchFiles((folder / "s.dat").string(), false, 0);
  EXPECT_FALSE(fs::exists(folder));
}

// A cluster master's files for its nodes go with the search's other
// temporary files, finished or not; files of another search, or named
// alike but no node's, stay.
TEST(RemoveTemporaryFiles, TakeAClusterMastersFilesForItsNodes) {
  korvex::test::TempDir dir;
  const std::vector<std::string> doomed = {"F1.dat.inp.0", "F1.dat.inp.12", "F1.dat.000",
                                           "F1.dat.002", "F1.dat.002.pip"};
  const std::vector<std::string> kept = {"F1.dat.inp.x", "F1.dat.0001", "F1.dat.00",
                                         "F12.dat.000"};
  for (const bool complete : {false, true}) {
    for (const std::string& file : doomed) korvex::test::writeFile(dir / file, "x");
    for (const std::string& file : kept) korvex::test::writeFile(dir / file, "x");
    removeTemporaryFiles(complete, (dir / "F1.dat").string(), false, 0);
    for (const std::string& file : doomed) EXPECT_FALSE(fs::exists(dir / file)) << file;
    for (const std::string& file : kept) EXPECT_TRUE(fs::exists(dir / file)) << file;
  }
}

// A finished search's request copy is emptied before it is removed: only
// beside a search's results file, never made where there is none, never
// through a link (its target keeps what it holds).
TEST(EmptyRequestCopy, EmptiesOnlyASearchsOwnCopy) {
  korvex::test::TempDir dir;
  const std::string outside = (dir / "elsewhere.txt").string();
  const struct {
    const char* results;
    bool given;  // named by "-f"
    const char* linkTo;  // the copy a symbolic link to this, when not null
    bool copy;  // a copy lies beside it
    bool emptied;
  } cases[] = {
      {"F1.dat", false, nullptr, true, true},
      {"named.out", true, nullptr, true, true},
      {"named.out", false, nullptr, true, false},
      {"F2.dat", false, nullptr, false, false},
      {"F3.dat", false, "elsewhere.txt", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.results);
    const fs::path copy = dir / (std::string(c.results) + ".inp");
    korvex::test::writeFile(outside, "request");
    if (c.linkTo != nullptr) {
      fs::create_symlink(c.linkTo, copy);
    } else if (c.copy) {
      korvex::test::writeFile(copy, "request");
    }
    emptyRequestCopy((dir / c.results).string(), c.given);
    EXPECT_EQ(fs::exists(copy) || fs::is_symlink(copy), c.copy);
    if (c.copy && c.linkTo == nullptr) {
      EXPECT_EQ(fs::file_size(copy), c.emptied ? 0u : 7u);
    }
    EXPECT_EQ(fs::file_size(outside), 7u);
    fs::remove(copy);
  }
}

// A batch search's message file outlives its search for its client to
// read; once nobody will, only those whose search left no results go.
TEST(OrphanedTaskMessageFiles, OldOnesWithoutResults) {
  korvex::test::TempDir dir;
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {"F1.dat.log", "F2.dat.log", "F2.dat", "F3.dat.log", "notes.log"}) {
    korvex::test::writeFile(dir / name, "x");
    if (std::string(name) != "F3.dat.log") fs::last_write_time(dir / name, longAgo);
  }
  EXPECT_EQ(orphanedTaskMessageFiles(dir.path().string(), std::chrono::hours(1)),
            std::vector<std::string>{(dir / "F1.dat.log").string()});
}

}  // namespace
}  // namespace tessolin
