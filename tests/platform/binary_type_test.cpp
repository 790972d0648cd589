/*
 * Checks how a file's program type is read from its leading bytes and how a program is found
 * through PATH. Both tests build their files in a temporary directory, and the PATH test puts the
 * variable back at its end.
 */
#include "platform/binary_type.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/program_search.h"
#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

TEST(BinaryType, TheElfClassGivesTheProgramType) {
  korvex::test::TempDir dir;
  // The byte after the ELF signature decides the type: 1 is 32-bit, 2 is 64-bit, and another value
  // is added to kOtherElfClass. The signature alone, without that byte, is not enough. The
  // literals are split after "\x7f" because the 'E' would otherwise be read as another hexadecimal
  // digit.
  struct Case {
    std::string bytes;
    std::uint32_t type;
  } cases[] = {
      {std::string("\x7f"
                   "ELF\x01\x01\x01",
                   7),
       SCS_32BIT_BINARY},
      {std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7),
       SCS_64BIT_BINARY},
      {std::string("\x7f"
                   "ELF\x03",
                   5),
       kOtherElfClass + 3},
      {std::string("\x7f"
                   "ELF",
                   4),
       kNotElfBinary},
      {"#!/usr/bin/perl\n", kNotElfBinary},
      {"", kNotElfBinary},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / "program").string();
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    std::uint32_t type = 99;
    ASSERT_EQ(readBinaryType(path, type), 0) << c.bytes;
    EXPECT_EQ(type, c.type) << c.bytes;
  }
  std::uint32_t type = 0;
  EXPECT_EQ(readBinaryType("/proc/self/exe", type), 0);
  EXPECT_EQ(type, SCS_64BIT_BINARY);
  EXPECT_EQ(readBinaryType((dir / "none").string(), type), ENOENT);
  EXPECT_EQ(readBinaryType(dir.path().string(), type), EISDIR);
}

TEST(ProgramSearch, FindsTheFirstExecutableOnPath) {
  korvex::test::TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  // This file comes first on PATH but has no execute permission, so the search must pass over it.
  std::ofstream((dir / "a" / "tool").string()) << "not executable";
  std::ofstream((dir / "b" / "tool").string()) << "#!/bin/sh\n";
  std::filesystem::permissions(dir / "b" / "tool", std::filesystem::perms::owner_all);
  const char* saved = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer from getenv.
  const std::string oldPath = saved ? saved : "";
  ::setenv("PATH", ((dir / "a").string() + ":" + (dir / "b").string()).c_str(), 1);
  EXPECT_EQ(findProgramOnPath("tool"), (dir / "b" / "tool").string());
  EXPECT_EQ(findProgramOnPath("none"), "");
  EXPECT_EQ(findProgramOnPath("b/tool"), "");
  ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
}  // namespace korvex::platform
