/*
 * Points standard output at the null device if asked, builds argv and a filtered environment, then
 * calls execve. Success does not return, so each return here reports an error.
 */
#include "platform/process_replace.h"
#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace korvex::platform {

namespace {

bool isRemoved(std::string_view variable, const std::vector<std::string>& removed) {
  // An entry "HOME=/x" is compared as "HOME"; one without '=' is compared whole.
  const std::string_view name = variable.substr(0, variable.find('='));
  return std::find(removed.begin(), removed.end(), name) != removed.end();
}

}  // namespace

int replaceProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& removed, bool discardOutput) {
  if (discardOutput) {
    const int nowhere = openNullDevice(true);
    if (nowhere < 0) return errno;
    const int moved = ::dup2(nowhere, STDOUT_FILENO);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(nowhere);
    if (moved < 0) return error;
  }
  // execve wants writable char pointers. The copies own the text and must stay unchanged while
  // argv points into them.
  std::vector<std::string> argumentCopies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : argumentCopies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    if (!isRemoved(*variable, removed)) envp.push_back(*variable);
  }
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  return errno;
}

}  // namespace korvex::platform
