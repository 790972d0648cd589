/*
 * Runs the search program as a child process and splits its result file into cells, so that tests
 * can check the exit code and the rows separately.
 */
#include "libsearch/libsearch_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace korvex::libsearch {

int runProgram(const std::vector<std::string>& arguments) {
  const char* program = std::getenv("KORVEX_LIBSEARCH_PROGRAM");
#ifdef KORVEX_BUILT_LIBSEARCH_PROGRAM
  if (program == nullptr) program = KORVEX_BUILT_LIBSEARCH_PROGRAM;
#endif
  // The environment variable wins over the path set at build time; with neither, -1 is returned,
  // which no exit code equals.
  if (program == nullptr) return -1;
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execv(program, argv.data());
    // Reached only if execv fails. _exit ends the child without running the test process's exit
    // handlers a second time.
    _exit(127);
  }
  int status = 0;
  // A child killed by a signal also gives -1.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::vector<std::string>> readRows(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with ">" are not rows.
    if (line.empty() || line[0] == '>') continue;
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      cells.push_back(line.substr(start, tab - start));
    }
    // The text after the last tab is a cell too, even when empty.
    cells.push_back(line.substr(start));
    rows.push_back(std::move(cells));
  }
  return rows;
}

}  // namespace korvex::libsearch
