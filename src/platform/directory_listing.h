// The entries of one directory with what a file search asks of each: its
// kind, and its birth and last-write times. Entries come sorted by name
// (byte order), so that a search gives the same order on every file system.
// A symbolic link to a directory is its own kind: a search reports it but
// never enters it, so a link cycle cannot make a search endless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvex::platform {

enum class EntryKind { kFile, kDirectory, kLinkToDirectory };

struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::kFile;
  // Nanoseconds since the epoch; no birth time where the file system keeps
  // none.
  std::optional<std::int64_t> birthTime;
  std::int64_t modificationTime = 0;
};

// The entries of the directory other than "." and "..". Returns 0 or the
// errno value of opening or reading it; entries read before a failure stay.
int listDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries);

}  // namespace korvex::platform
