/*
 * Walks a directory tree and collects the paths, relative to the base, of the entries that pass
 * the filters. Each entry meets the include lists, then the exclude lists, then the tests chosen
 * by flags; the first one it fails drops it. The same lists and flags apply at every level, and
 * results are appended, so the caller's vector gathers the whole walk. PathMatchSpec offers the
 * pattern test alone.
 */
#include "installer/msi_support/file_search.h"

#include <optional>

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/directory_listing.h"
#include "platform/wildcard_match.h"

namespace msiu {

namespace platform = korvex::platform;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

// Leading spaces are dropped so that a list may be written "*.txt; *.log"; trailing ones stay part
// of the pattern.
bool Matches(std::u16string_view path, std::u16string_view pattern) {
  while (!pattern.empty() && pattern.front() == u' ') pattern.remove_prefix(1);
  // Taken as "everything", so that it also matches names without a dot, such as "README".
  if (pattern == u"*.*") return true;
  return platform::matchesWildcard(path, pattern);
}

std::u16string Joined(std::u16string_view first, std::u16string_view second) {
  // An empty part adds no separator: at the top level, where relative is empty, "a.txt" stays
  // "a.txt" and does not become "/a.txt".
  if (first.empty()) return std::u16string(second);
  if (second.empty()) return std::u16string(first);
  std::u16string result(first);
  if (result.back() != u'/' && result.back() != u'\\') result += u'/';
  result += second;
  return result;
}

void LogSkip(unsigned flags, std::u16string_view format, std::u16string_view first,
             std::u16string_view second = {}) {
  if ((flags & SearchLog) != 0) LogFormat(session::INSTALLMESSAGE_INFO, format, first, second);
}

// The first pattern of the lists that matches, or none.
std::optional<std::u16string> MatchingPattern(std::u16string_view path,
                                              const std::vector<std::u16string>& lists) {
  for (const std::u16string& list : lists) {
    std::vector<std::u16string> patterns;
    SplitStringByChar(list, patterns, u';');
    // Empty pieces, as "*.txt;;*.log" could give, are not patterns and match nothing.
    for (const std::u16string& pattern : patterns)
      if (!pattern.empty() && Matches(path, pattern)) return pattern;
  }
  return std::nullopt;
}

bool HasVersion(const std::u16string& fullPath) {
  std::u16string version;
  // A version that cannot be read counts as none, so such a file is kept in the search.
  return session::getFileVersion(fullPath, version) == win32::ERROR_SUCCESS && !version.empty();
}

// Skips a file whose contents were not written after it was made; without
// a birth time a file counts as changed.
bool IsUnchanged(const platform::DirectoryEntry& entry) {
  // Equal times count as unchanged. A file made at 10:00 with contents dated 9:00, as a copy may
  // have, is unchanged too; one written at 10:05 is not.
  return entry.birthTime && *entry.birthTime >= entry.modificationTime;
}

}  // namespace

bool PathMatchSpec(std::u16string_view path, std::u16string_view spec) {
  return MatchingPattern(path, {std::u16string(spec)}).has_value();
}

void SearchFilesRecursive(std::u16string_view base, std::u16string_view relative,
                          const std::vector<std::u16string>& includes,
                          const std::vector<std::u16string>& excludes,
                          std::vector<std::u16string>& results, unsigned flags) {
  const std::u16string directory = ToForwardSlashes(Joined(base, relative));
  // Used only in messages; the listing below reads the directory itself.
  const std::u16string pattern = Joined(directory, u"*");
  if ((flags & SearchLog) != 0) {
    LogFormat(session::INSTALLMESSAGE_INFO, u"Searching for files in: %s", pattern);
  }
  std::vector<platform::DirectoryEntry> entries;
  if (const int error = platform::listDirectory(WIDE_CHAR_PAL::toUtf8(directory), entries);
      error != 0) {
    // A directory that cannot be listed, at whatever depth, ends the whole search; paths found
    // before it remain in results.
    ThrowMSIError(HResultFromWin32(win32::win32FromErrno(error)), u"Failed to search directory: %s",
                  pattern);
  }
  // Entered only after the loop, so a directory's own entries come before those below it: "a",
  // "z", then "sub/b".
  std::vector<std::u16string> subdirectories;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::u16string name = WIDE_CHAR_PAL::fromUtf8(entry.name);
    const std::u16string relativePath = ToForwardSlashes(Joined(relative, name));
    const std::u16string fullPath = Joined(directory, name);
    // The lists apply to directories as well: with "*.txt" alone, a directory "docs" is dropped
    // here and never entered, so the includes must also match the directories to be searched. No
    // lists at all let everything through.
    if (!includes.empty() && !MatchingPattern(relativePath, includes)) {
      LogSkip(flags, u"Ignoring path not matched by include list: %s", fullPath);
      continue;
    }
    // An excluded directory is dropped before it is queued, so nothing below it is searched.
    if (const auto excludedBy = MatchingPattern(relativePath, excludes)) {
      LogSkip(flags, u"Ignoring path excluded by \"%s\": %s", *excludedBy, fullPath);
      continue;
    }
    if (entry.kind != platform::EntryKind::kFile) {
      // Entries that are neither files nor directories are never entered, but SearchIncludeDirs
      // lists them as it does directories.
      if (entry.kind == platform::EntryKind::kDirectory && (flags & SearchRecurse) != 0) {
        subdirectories.push_back(name);
      }
      // A directory left out of the results has already been queued, so its contents are still
      // searched.
      if ((flags & SearchIncludeDirs) == 0) continue;
    } else if ((flags & SearchSkipUnchanged) != 0 && IsUnchanged(entry)) {
      LogSkip(flags, u"Ignoring unmodified file: %s", fullPath);
      continue;
    } else if ((flags & SearchSkipVersioned) != 0 && HasVersion(fullPath)) {
      LogSkip(flags, u"Ignoring versioned file: %s", fullPath);
      continue;
    }
    results.push_back(relativePath);
  }
  for (const std::u16string& subdirectory : subdirectories) {
    // The relative path grows with each level, so patterns are tested against "sub/b.txt", not
    // "b.txt".
    SearchFilesRecursive(base, ToForwardSlashes(Joined(relative, subdirectory)), includes, excludes,
                         results, flags);
  }
}

void ListFiles(std::u16string_view directory, std::vector<std::u16string>& results,
               unsigned flags) {
  // Cleared here because the search itself only appends.
  results.clear();
  SearchFilesRecursive(directory, u"", {}, {}, results, flags);
}

}  // namespace msiu
