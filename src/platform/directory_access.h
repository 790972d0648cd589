// Who may write in a directory and who is asking, in words for a message to
// the administrator who must mend a permission (the directory's owner, group
// and mode against the process's user).
#pragma once

#include <string>

namespace korvex::platform {

// E.g. "/srv/sequence/DB is owned by root:root with mode 0755; this process
// runs as www-data (uid 33), which needs write and search (wx) permission
// there". What can't be read is left out.
std::string describeDirectoryAccess(const std::string& directory);

}  // namespace korvex::platform
