// The line source of every text configuration file. A path that begins with
// "http:" or "https:" names a search server: the file is fetched whole through
// a kx_remotefetcher and read from memory. Any other path is a local file,
// which must be a regular file: paths can come from a fetched korvex.dat, and
// a device or FIFO would never end (or never open). Lines come back one at a
// time without their LF (and without a CR before it); a line longer than the
// caller's buffer comes back cut, the rest of it is skipped with a warning
// naming the line, and reading goes on. A line that runs on for more than
// kMaxSkippedBytes ends the reading of the source.
#pragma once

#include <cstdio>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

namespace tessolin {

class kx_errs;
class kx_remotefetcher;

class kx_configsource {
 public:
  // Kinds returned by classifyPath.
  enum PathKind { kNoPath = 0, kLocalText = 1, kLocalXml = 2, kRemoteText = 3, kRemoteXml = 4 };
  // How much of one over-long line is skipped before the source is given up.
  static constexpr std::streamsize kMaxSkippedBytes = 1024 * 1024;

  // errors (not owned) receives the messages of open and getLine. fetcher
  // (not owned) serves remote paths; null means the process's fetcher.
  explicit kx_configsource(kx_errs* errors, kx_remotefetcher* fetcher = nullptr);
  ~kx_configsource();
  kx_configsource(const kx_configsource&) = delete;
  kx_configsource& operator=(const kx_configsource&) = delete;

  // Makes path the current source, dropping any earlier one. fileKind is one
  // of kx_remotefetcher::FileKind and matters only for a remote path. True
  // when getLine can read. A local path that does not open is message 0x100,
  // whose reason says when it is a folder or no regular file; a remote fetch
  // reports through the fetcher (0x901 when none is installed).
  bool open(const char* path, int fileKind, bool modFileFlag = false);
  // Reads the next line into buffer (size bytes, NUL-terminated). *start is
  // the first character after leading blanks and tabs; *length the number of
  // characters stored before the LF. False at the end of the data.
  bool getLine(char* buffer, int size, int* length, char** start);
  // Number of the line getLine returned last, counting from 1.
  int lineNumber() const { return m_lineNumber; }

  // kNoPath for a null path or one of at most 3 characters; remote when it
  // begins with "http:" or "https:", XML when it ends in "xml" (both
  // case-insensitive, no dot required).
  static int classifyPath(const char* path);
  // True when classifyPath gives kRemoteText or kRemoteXml.
  static bool isRemotePath(const char* path);

 private:
  void close();
  bool openRemote(const char* path, int fileKind, bool modFileFlag);

  kx_errs* m_errors;
  kx_remotefetcher* m_fetcher;
  std::string m_path;
  std::string m_fetchedText;
  std::unique_ptr<std::istringstream> m_remoteStream;
  std::unique_ptr<std::streambuf> m_fileBuffer;
  std::unique_ptr<std::istream> m_fileStream;
  std::istream* m_current = nullptr;
  int m_lineNumber = 0;
};

namespace kx_parserutils {

// Opens path as a C stream with fopen's mode. On failure reports message
// 0x100 with the path and mode followed by the system's text, and returns null.
std::FILE* openFile(const char* path, const char* mode, kx_errs* errors);

}  // namespace kx_parserutils

}  // namespace tessolin
