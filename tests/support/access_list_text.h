// A path's POSIX access list (or a directory's default list) as the text
// getfacl shows, "user::rwx\ngroup:daemon:r-x\n...", for tests that check
// what the permission code granted; "" when the path has no such list.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::test {

std::string accessListText(const std::filesystem::path& path, bool defaultList = false);

// Whether the list holds the entry, a whole line such as "group:daemon:r-x".
bool hasAccessEntry(const std::filesystem::path& path, const std::string& entry,
                    bool defaultList = false);

}  // namespace korvex::test
