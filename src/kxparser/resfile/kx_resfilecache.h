// The cache index of one results file: a constant-database file that maps
// (section, query, key) to the byte offset of the key's line in the results
// file, plus each section's start and end. Values are never cached, only
// offsets; the results file stays the source of every value.
//
// Where it lives: the directory pattern (strftime, default
// "../data/cache/%Y/%m") formatted with the results file's modification
// time, then a sub-directory named by the MD5 (base 32) of the file's name,
// modification time and size, then "<name>.cdb". A rewritten results file so
// gets a new index rather than a stale one.
//
// Keys are byte strings of explicit length (numbers are stored as their
// big-endian bytes without leading zeros, so keys may hold NUL); see
// makeKey. Messages go to the cache's own list and, with an owner, are moved
// to the owner's list after failures.
//
// One thread at a time, like its owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kxparser/common/kx_cdb_file.h"

namespace tessolin {

class kx_korvexresfile;

class kx_resfilecache : public kx_cdb_file {
 public:
  static constexpr const char* kVersion = "0.9.6";
  static constexpr const char* kDefaultDirectoryPattern = "../data/cache/%Y/%m";
  // Where the keys of section 6 and 15 that were stored twice are listed.
  static constexpr const char* kDuplicatesKey = "=0.1";

  // flags: bit 0 uses the cache and creates it when missing or unusable.
  // An empty pattern means kDefaultDirectoryPattern. owner (may be null)
  // receives the cache's messages. A missing results file leaves the cache
  // without a path.
  kx_resfilecache(int flags, const char* directoryPattern, const char* resultsFile,
                  kx_korvexresfile* owner);

  // With bit 0 and no error so far: creates the cache directory (message 36
  // to the owner on failure) and opens or prepares the index.
  void createDirectoryAndOpen();
  // Opens the index, moving unexpected failures' messages to the owner.
  bool openCache();
  // openCache when bit 0 is set and no error was recorded.
  bool reopen();

  // While the index is built: stores the offset of a key line. A repeated
  // key of section 6 or 15 is also listed under kDuplicatesKey.
  bool putOffset(int section, int query, std::string_view key, std::uint64_t offset);
  // 0 when absent or the index is not open; the cache's messages then move
  // to the owner.
  std::uint64_t getOffset(int section, int query, std::string_view key);

  // The database key of (section, query, key text).
  static std::string makeKey(int section, int query, std::string_view key);
  // The same into out, whose room is reused.
  static void makeKey(int section, int query, std::string_view key, std::string& out);
  // The text whose digest names the cache sub-directory: name, the padded
  // asctime text of modified (UTC), "\n", and size as 4 little-endian bytes
  // (8 from 4294967295 on).
  static std::string signatureText(const std::string& name, std::int64_t modified,
                                   std::uint64_t size);

  // Empty when the results file was missing.
  const std::string& getCacheFileName() const { return m_cacheFileName; }
  // The directory of the index (the pattern until a path was derived).
  const std::string& getCacheDirectory() const { return m_cacheDirectory; }
  int getFlags() const { return m_flags; }

  // For tests: the largest size an index being built may reach, for every
  // cache constructed afterwards (0 restores the built-in limit).
  static void setSizeLimitForNewCaches(std::uint64_t limit);

 private:
  struct Derived {
    std::string path;
    std::string directory;
    std::string source;
    // Set when the pattern formatted to nothing.
    bool patternFailed = false;
    int error = 0;
  };
  static Derived derive(const char* directoryPattern, const char* resultsFile);
  kx_resfilecache(Derived derived, int flags, kx_korvexresfile* owner);
  void moveMessagesToOwner();

  int m_flags;
  std::string m_cacheDirectory;
  std::string m_cacheFileName;
  kx_korvexresfile* m_owner;
  // The database key of the last lookup or store: lookups come by the
  // hundred per opening, and most keys are too long to stay off the heap.
  std::string m_key;
};

}  // namespace tessolin
