// Searching a folder tree for the custom actions: files (and, when asked,
// folders) below a base folder, as paths relative to it, filtered by
// wildcard lists and, for files, by whether they changed since creation or
// carry a version. Entries of a folder come in name order; each folder's
// entries come before those of its subfolders (a level at a time, then each
// subfolder in turn). A link to a folder is reported like a folder but never
// entered.
#pragma once

#include <string>
#include <vector>

namespace msiu {

inline constexpr unsigned SearchLog = 1;            // log folders searched and entries skipped
inline constexpr unsigned SearchRecurse = 2;        // descend into subfolders
inline constexpr unsigned SearchIncludeDirs = 4;    // report folders too
inline constexpr unsigned SearchSkipUnchanged = 8;  // skip files not written after creation
inline constexpr unsigned SearchSkipVersioned = 0x10;  // skip files with a version

// Wildcards "*" (any characters, separators too) and "?" (one character),
// ignoring case; spec may hold several patterns separated by ";", and "*.*"
// matches every name. Both texts may use "/" or "\".
bool PathMatchSpec(std::u16string_view path, std::u16string_view spec);

// Searches base/relative, appending to results the paths relative to base
// ("/" between parts) of the entries kept: an entry is kept when includes is
// empty or one of its patterns matches the relative path, and no pattern of
// excludes matches it.
// A folder that is not kept is not entered either. Throws MSIError "Failed
// to search directory: %s" (the folder with "/*") when a folder can't be
// read; what was found before stays in results.
void SearchFilesRecursive(std::u16string_view base, std::u16string_view relative,
                          const std::vector<std::u16string>& includes,
                          const std::vector<std::u16string>& excludes,
                          std::vector<std::u16string>& results, unsigned flags);

// Clears results and searches the whole folder without lists.
void ListFiles(std::u16string_view directory, std::vector<std::u16string>& results,
               unsigned flags);

}  // namespace msiu
