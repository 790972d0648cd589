// Opening for reading a file whose path comes from outside the program (a
// command line, a search form, a configuration file, a folder a lab fills):
// only a regular file is opened, and the open itself never blocks, whatever
// lies at the path (a FIFO without a writer, a terminal, a device that never
// ends). Every reader of a named file opens it here, so that such a path is
// refused at once, with a reason a user can act on, instead of hanging or
// reading without end.
//
// A refused path fails with errno EISDIR for a directory and ENODEV for
// every other kind of file that is not a regular file; other failures keep
// the system's errno (ENOENT, EACCES ...).
//
// An output path from outside is checked here too, before a program does
// any work for it: a program writes its file beside the path and renames it
// into place, which would replace whatever lies there, a device node (as
// root, /dev/null itself), a FIFO another program reads, a directory entry
// or a symbolic link. Only a missing path or a regular file the process may
// write is taken. A symbolic link is refused rather than followed: its
// target may lie where the user never meant the program to create its
// files beside it (a link planted in a shared folder, leading to a system
// file), and the user who meant the target can name it.
#pragma once

#include <cstdio>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace korvex::platform {

// Returns the descriptor, open for reading and blocking again, or -1.
int openRegularFileForReading(const char* path);

// As openRegularFileForReading, as a C stream for binary reading; null on
// failure, errno as above.
std::FILE* openRegularFileStream(const char* path);

// Why an open failed, from its errno value, as words that complete "cannot
// open PATH: ": "it is a directory", "it is not a regular file" or the
// system's own text.
std::string openFailureReason(int error);

// Why a program must not put a file of its own at path: words that complete
// "cannot write PATH: " ("it is a directory", "it is a symbolic link", "it
// is a FIFO", "it is a device", "it is a socket" or the system's own text,
// as for a regular file the process may not write). Empty when nothing lies
// at path or a regular file the process may replace does.
std::string outputPathRefusal(const std::string& path);

// An input stream over a regular file, with the reading and seeking of a
// std::ifstream; a path that is not a regular file (or cannot be opened)
// leaves it failed at once, with the reason in error().
class RegularFileInput : public std::istream {
 public:
  explicit RegularFileInput(const std::string& path);
  ~RegularFileInput() override;
  RegularFileInput(const RegularFileInput&) = delete;
  RegularFileInput& operator=(const RegularFileInput&) = delete;

  bool is_open() const { return m_buffer != nullptr; }
  // The errno value of a failed open; 0 when open.
  int error() const { return m_error; }

 private:
  std::unique_ptr<std::streambuf> m_buffer;
  int m_error = 0;
};

}  // namespace korvex::platform
