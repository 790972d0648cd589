// Iterates over the entries of one directory whose names match a wildcard
// pattern ("*" any run of characters, "?" any one character; case counts).
// Every matching entry is returned, "." and ".." and subdirectories included,
// so callers skip what they do not want. The destructor ends a search too,
// but callers close it when they are done.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tessolin {

class kx_findfiles {
 public:
  kx_findfiles();
  ~kx_findfiles();
  kx_findfiles(const kx_findfiles&) = delete;
  kx_findfiles& operator=(const kx_findfiles&) = delete;

  // Stores the directory and pattern; the search starts with the first next().
  bool open(const std::string& directory, const std::string& pattern);
  // The next matching name (without its directory). False at the end, or
  // when the directory cannot be read.
  bool next(std::string& name);
  void close();

  // Status of the last access-rights change made through this object
  // (kx_filesystem::grantAccess); 0 when none failed.
  int lastError() const { return m_lastError; }
  void setLastError(int error) { m_lastError = error; }

  // Whether name matches a wildcard pattern of "*" and "?".
  static bool matches(const std::string& pattern, const std::string& name);

 private:
  int m_lastError = 0;
  std::string m_pattern;
  std::string m_directory;
  bool m_started = false;
  // Entries "." and ".." still to hand out before the directory's own.
  int m_dotEntriesLeft = 0;
  std::unique_ptr<std::filesystem::directory_iterator> m_iterator;
};

}  // namespace tessolin
