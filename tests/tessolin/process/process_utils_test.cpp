/*
 * Checks the process helpers mostly against small tables of inputs and expected results, from
 * priority levels and process ids to command lines, paths and packed bytes. Most calls run in the
 * test process itself; the one that lowers the priority runs in a forked child so that later tests
 * keep theirs. Outputs passed by pointer are preset to values the helper must replace, so an
 * output left unwritten shows up.
 */
#include "tessolin/process/process_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process_control.h"
#include "support/temp_dir.h"
#include "tessolin/forked_child.h"

namespace tessolin {
namespace {

constexpr int kNoSuchProcess = 0x7FFFFFFF;  // above every pid_max

TEST(ProcessUtils, PriorityLevelsMapToClasses) {
  struct Case {
    int level;
    PriorityClass expected;
  };
  // The levels sit on both sides of each boundary: -13 and -12, -5 and -4, 4 and 5, 12 and 13.
  // Levels far outside, such as -99 and 99, fall into the end classes.
  const Case kCases[] = {
      {-99, PriorityClass::kIdle},       {-20, PriorityClass::kIdle},
      {-13, PriorityClass::kIdle},       {-12, PriorityClass::kBelowNormal},
      {-5, PriorityClass::kBelowNormal}, {-4, PriorityClass::kNormal},
      {0, PriorityClass::kNormal},       {4, PriorityClass::kNormal},
      {5, PriorityClass::kAboveNormal},  {12, PriorityClass::kAboveNormal},
      {13, PriorityClass::kHigh},        {99, PriorityClass::kHigh},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(priorityClassForLevel(c.level), c.expected) << c.level;
  }
  // Idle is the nicest, high the least nice.
  EXPECT_EQ(nicenessForClass(PriorityClass::kIdle), 19);
  EXPECT_GT(nicenessForClass(PriorityClass::kBelowNormal), 0);
  EXPECT_EQ(nicenessForClass(PriorityClass::kNormal), 0);
  EXPECT_LT(nicenessForClass(PriorityClass::kAboveNormal), 0);
  EXPECT_LT(nicenessForClass(PriorityClass::kHigh), nicenessForClass(PriorityClass::kAboveNormal));
}

// In a child: lowering the priority can't be undone without privilege.
TEST(ProcessUtils, SetProcessPriority) {
  korvex::test::TempDir dir;
  const auto outcome = korvex::test::runInChild(dir.path(), [] {
    // Level -8 lies in the below-normal range of -12 to -5, and process id 0 stands for the
    // caller.
    EXPECT_TRUE(setProcessPriority(-8, 0));
    EXPECT_EQ(korvex::platform::currentThreadNiceness(), 10);
    // Going from niceness 10 to 19 needs no privilege; the two steps in the other order would.
    EXPECT_TRUE(setProcessPriority(-20, kx_getpid()));
    EXPECT_EQ(korvex::platform::currentThreadNiceness(), 19);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // Level 0 is a valid level, so the failure comes from the process id.
  EXPECT_FALSE(setProcessPriority(0, kNoSuchProcess));
  EXPECT_FALSE(setProcessPriority(0, -3));
}

TEST(ProcessUtils, ProcessesAndEnvironment) {
  EXPECT_TRUE(isProcessRunning(kx_getpid()));
  EXPECT_TRUE(isProcessRunning(1));
  // The system's kill call takes 0 as the caller's process group, but here it names no running
  // process.
  EXPECT_FALSE(isProcessRunning(0));
  EXPECT_FALSE(isProcessRunning(kNoSuchProcess));

  ASSERT_EQ(::setenv("KORVEX_UTILS_TEST", "value", 1), 0);
  EXPECT_STREQ(kx_getenv("KORVEX_UTILS_TEST"), "value");
  ::unsetenv("KORVEX_UTILS_TEST");
  // A variable that isn't set gives null, not an empty string.
  EXPECT_EQ(kx_getenv("KORVEX_UTILS_TEST"), nullptr);
  EXPECT_EQ(kx_getenv(nullptr), nullptr);
}

TEST(ProcessUtils, RunSystemCommand) {
  korvex::test::TempDir dir;
  const auto program = dir / "exit4";
  // The stream is a temporary, so the script is written and closed at the end of this statement,
  // before it is run.
  std::ofstream(program) << "#!/bin/sh\nexit 4\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  struct Case {
    std::string command;
    int status;
  };
  // A program that ran gives its own exit status, and words after the first are its arguments. A
  // missing program, an unclosed quote and an empty command all give -1.
  const Case kCases[] = {
      {program.string(), 4},
      {"/bin/true ignored words", 0},
      {(dir / "missing").string(), -1},
      {"\"unbalanced", -1},
      {"", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    int a = 5;
    char b[] = "x";
    int status = 99;
    // The call returns true even when the command couldn't be started; the status alone tells the
    // difference. It also resets the number and the text passed in.
    EXPECT_TRUE(runSystemCommand(c.command.c_str(), 0, &a, b, &status));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b[0], '\0');
  }
}

TEST(ProcessUtils, RemoveTrailingSlash) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // At most one slash goes, so "a/b//" keeps one, and a backslash counts as a slash. A lone "/"
  // becomes empty.
  const Case kCases[] = {
      {"a/b//", "a/b/"}, {"a\\b\\", "a\\b"}, {"a/b", "a/b"}, {"/", ""}, {"", ""},
  };
  for (const Case& c : kCases) {
    // The path is shortened in place, so the literal is first copied into writable memory.
    std::string path = c.path;
    removeTrailingSlash(path.data());
    EXPECT_STREQ(path.c_str(), c.expected) << c.path;
  }
  removeTrailingSlash(nullptr);
}

TEST(ProcessUtils, PackAndUnpackBytes) {
  EXPECT_EQ(packBytes(100, 0, 0, 0), 100u);
  // The first argument is the lowest byte: 1 + 2 * 0x100 + 3 * 0x10000 + 4 * 0x1000000.
  EXPECT_EQ(packBytes(1, 2, 3, 4), 0x04030201u);
  EXPECT_EQ(packBytes(255, 255, 255, 255), 0xFFFFFFFFu);
  int b[4] = {-1, -1, -1, -1};
  unpackBytes(0x04030201u, &b[0], &b[1], &b[2], &b[3]);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(b[3], 4);
  // Bytes of 0xFF must come out as 255; a signed conversion would give -1.
  unpackBytes(0xFF00FF00u, &b[0], &b[1], &b[2], &b[3]);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 255);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[3], 255);
}

}  // namespace
}  // namespace tessolin
