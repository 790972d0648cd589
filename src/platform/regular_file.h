// The one door through which every program of the project opens a file by
// its name, for reading, writing, appending or both. Paths come from
// outside the program (a command line, a search form, a configuration
// file, a folder a lab fills), and even the files a program finds in its
// own tree (its logs, its control file, its pid file) may be replaced by
// anything: the door opens only a regular file, and the open itself never
// blocks, whatever lies at the path (a FIFO without a writer or a reader, a
// terminal, a device that never ends, a socket, a directory). Such a path is
// refused at once, with a reason a user can act on, instead of hanging or
// reading or writing without end.
//
// A refused path fails with errno EISDIR for a directory, ENODEV for every
// other kind of file that is not a regular file (a FIFO, a device, a
// socket) and ELOOP for a symbolic link where an output is opened; other
// failures keep the system's errno (ENOENT, EACCES ...). openFailureReason
// turns that into words naming what lies at the path.
//
// Inputs, and an existing file updated in place, follow a symbolic link to
// a regular file. What an open may make, empty or append to never does: a
// link at an output path may lead where the user never meant the program
// to write (a link planted in a shared folder, leading to a system file,
// which a program run as root would append to), and the user who meant
// the target can name it.
//
// An output path from outside is checked here too, before a program does
// any work for it: a program writes its file beside the path and renames it
// into place, which would replace whatever lies there, a device node (as
// root, /dev/null itself), a FIFO another program reads, a directory entry
// or a symbolic link. Only a missing path or a regular file the process may
// write is taken.
#pragma once

#include <cstdio>
#include <ios>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace korvex::platform {

// How a file is opened: what the open may do to what lies at the path.
enum class FileOpenMode {
  kRead,            // an existing file, read only
  kWrite,           // written from its start: made when missing, else emptied
  kAppend,          // every write lands at the end: made when missing
  kAppendAndRead,   // as kAppend, and read from anywhere
  kUpdate,          // read and written in place: an existing file
  kUpdateOrCreate,  // as kUpdate, made when missing
  kRewrite,         // read and written: made when missing, else emptied
  kCreateNew,       // read and written: made, or EEXIST when anything is there
  kEmpty,           // an existing file emptied, for writing: never made
};

// The permissions a file the door makes gets, less the process's umask.
inline constexpr unsigned kAnyoneMayWrite = 0666;

// Opens path through the door; returns the descriptor, blocking again, or
// -1 with errno as above. permissions apply to a file the open makes.
int openFile(const char* path, FileOpenMode mode, unsigned permissions = kAnyoneMayWrite);

// As openFile, as a C stream; mode is an fopen mode ("r", "wb", "a+", "r+b",
// "w+" ...). Null on failure, errno as above.
std::FILE* openFileStream(const char* path, const char* mode);

// Returns the descriptor, open for reading and blocking again, or -1.
int openRegularFileForReading(const char* path);

// As openRegularFileForReading, as a C stream for binary reading; null on
// failure, errno as above.
std::FILE* openRegularFileStream(const char* path);

// The null device, the one file the program opens that is no regular file:
// what a child's or a detached process's standard streams are given.
int openNullDevice(bool forWriting);

// Why an open failed, from its errno value, as words that complete "cannot
// open PATH: ": "it is a directory", "it is a symbolic link", "it is not a
// regular file" followed by what the door found at the last path it refused
// as such in this thread (" (a FIFO)", " (a device)", " (a socket)"), or the
// system's own text.
std::string openFailureReason(int error);

// Whether an open failed for what lies at the path (a directory, a link, a
// FIFO, a device, a socket) rather than for the path's absence or rights.
bool isRefusedKind(int error);

// A log the program keeps in its own tree that the door refused (isRefusedKind):
// the program goes on without it, and says so once per path on its standard
// error, naming the file and what lies there.
void reportSkippedLog(const std::string& path, int error);

// Why a program must not put a file of its own at path: words that complete
// "cannot write PATH: " ("it is a directory", "it is a symbolic link", "it
// is a FIFO", "it is a device", "it is a socket" or the system's own text,
// as for a regular file the process may not write). Empty when nothing lies
// at path or a regular file the process may replace does.
std::string outputPathRefusal(const std::string& path);

// Input and output streams over a file opened through the door, with the
// reading, writing and seeking of the std::fstream family; a path the door
// refuses leaves the stream failed at once, with the errno value in
// error(). The open mode is that of a std::fstream (in, out, app, trunc,
// binary), with its meaning: out alone empties the file or makes it, in|out
// takes an existing file as it is.
class RegularFileStream : public std::iostream {
 public:
  RegularFileStream();
  RegularFileStream(const std::string& path, std::ios::openmode mode);
  ~RegularFileStream() override;
  RegularFileStream(const RegularFileStream&) = delete;
  RegularFileStream& operator=(const RegularFileStream&) = delete;
  RegularFileStream(RegularFileStream&& other) noexcept;

  // Opens path, closing what was open; failbit set when it is refused.
  void open(const std::string& path, std::ios::openmode mode);
  bool is_open() const;
  // Flushes and closes; failbit set when a write or the close failed.
  void close();
  // The errno value of a failed open; 0 when open.
  int error() const { return m_error; }

 private:
  std::unique_ptr<std::streambuf> m_buffer;
  int m_error = 0;
};

// A RegularFileStream for reading, as a std::ifstream.
class RegularFileInput : public RegularFileStream {
 public:
  RegularFileInput() = default;
  RegularFileInput(RegularFileInput&& other) noexcept : RegularFileStream(std::move(other)) {}
  explicit RegularFileInput(const std::string& path, std::ios::openmode mode = std::ios::in)
      : RegularFileStream(path, mode | std::ios::in) {}
  void open(const std::string& path, std::ios::openmode mode = std::ios::in) {
    RegularFileStream::open(path, mode | std::ios::in);
  }
};

// A RegularFileStream for writing, as a std::ofstream: emptied unless app.
class RegularFileOutput : public RegularFileStream {
 public:
  RegularFileOutput() = default;
  RegularFileOutput(RegularFileOutput&& other) noexcept : RegularFileStream(std::move(other)) {}
  explicit RegularFileOutput(const std::string& path, std::ios::openmode mode = std::ios::out)
      : RegularFileStream(path, outputMode(mode)) {}
  void open(const std::string& path, std::ios::openmode mode = std::ios::out) {
    RegularFileStream::open(path, outputMode(mode));
  }

 private:
  static std::ios::openmode outputMode(std::ios::openmode mode) {
    mode |= std::ios::out;
    return (mode & std::ios::app) ? mode : mode | std::ios::trunc;
  }
};

}  // namespace korvex::platform
