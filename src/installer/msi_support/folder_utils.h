// Folders, GUIDs and command-line texts for the common action library:
// folders with their parents, uniquely named temporary folders, GUID
// strings, one quoted command-line argument, joined lists, and a search of
// a folder with include and exclude patterns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace msiu {

// Makes the folder and its missing parents: 0, or, when an existing one is
// tolerated, ERROR_ALREADY_EXISTS (183); else throws "Can't create
// directory: %s".
unsigned CreateDirectory(std::u16string_view path, bool tolerateExisting);

// A new random GUID in registry form: "{" 8-4-4-4-12 upper-case hex "}".
// Throws ComError when the system has no random bytes to give.
std::u16string NewGuidString();

// A new, empty folder named by a new GUID in the temporary base folder
// (GetTempBaseDir), open to its owner only (0700). Throws "Failed to create
// directory: %s".
std::u16string CreateUniqueTempDir(bool systemDirectory);

// The text as one argument of a Windows command line: in double quotes,
// each double quote written as three, and the backslashes before a double
// quote or before the closing quote doubled, so that the command-line
// splitter gives the text back.
std::u16string QuoteArgument(std::u16string_view text);

std::u16string JoinStrings(const std::vector<std::u16string>& items, std::u16string_view separator);

// Empties results, then SearchFilesRecursive from the folder itself.
void SearchFiles(std::u16string_view directory, const std::vector<std::u16string>& includes,
                 const std::vector<std::u16string>& excludes, std::vector<std::u16string>& results,
                 unsigned flags);

}  // namespace msiu
