// Locates the small fixtures under tests/data. ctest passes their folder in
// KORVEX_TEST_DATA; a test program started by hand falls back to the source
// tree's path compiled in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::test {

std::filesystem::path testDataDir();
std::filesystem::path testDataPath(const std::string& relative);
// A path in the source tree (config/, html/), found from the fixtures' folder.
std::filesystem::path sourceTreePath(const std::string& relative);

// A program the build made for a test, named by an environment variable that
// ctest sets. The build's own paths stay out of the compiled tests, so that a
// clone in another folder still hits the compiler cache. Fails the current
// test and gives "" when the variable is unset.
std::string builtProgram(const char* variable);

// Whole contents of a file as bytes; fails the current test when unreadable.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// Whole contents of a gzip (or plain) file, uncompressed; empty when it
// cannot be opened.
std::string readGzipFile(const std::filesystem::path& path);
// The text's lines, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
// The files under directory (searched through its subfolders) whose names
// end in suffix; none when the directory does not exist.
std::vector<std::filesystem::path> filesEndingIn(const std::filesystem::path& directory,
                                                 const std::string& suffix);

}  // namespace korvex::test
