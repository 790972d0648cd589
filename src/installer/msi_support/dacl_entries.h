// Directory permissions as the installer grants them: a list of entries, each
// an account (by name or by security identifier) with Windows access rights,
// merged into a directory's access lists by ApplyDaclEntries. Here the lists
// are POSIX access lists (platform/group_access.h): rights become rwx bits
// (table in dacl_entries.cpp), an account name is a group or else a user, and
// a security identifier names the account the session maps it to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace msiu {

inline constexpr std::uint32_t kAccessReadExecute = 0x1200A9;
inline constexpr std::uint32_t kAccessFullControl = 0x1F01FF;
inline constexpr int GRANT_ACCESS = 1;
inline constexpr std::uint32_t SUB_CONTAINERS_AND_OBJECTS_INHERIT = 3;
inline constexpr int SE_FILE_OBJECT = 1;

// The rwx bits (4 read, 2 write, 1 execute) an access mask grants.
unsigned PosixPermissionsOf(std::uint32_t accessMask);

class DaclEntries {
 public:
  struct Entry {
    std::u16string account;  // a name, or the SID's text
    bool bySid = false;
    std::uint32_t accessMask = 0;
    int accessMode = GRANT_ACCESS;
    std::uint32_t inheritance = 0;
  };

  void AddByName(std::u16string_view account, std::uint32_t accessMask, int accessMode,
                 std::uint32_t inheritance);
  // sid in its text form, "S-1-5-32-545".
  void AddBySid(std::u16string_view sid, std::uint32_t accessMask, int accessMode,
                std::uint32_t inheritance);
  void Clear() { m_entries.clear(); }
  const std::vector<Entry>& Entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
};

// Merges the entries into the object's lists; with skipIfUnchanged lists
// that would come out the same are not written. MSIError "Failed to retrieve
// DACL for: %s" (the path cannot be read or keeps no access lists), "Failed
// to set entries in DACL for: %s" (an account nobody is called, a mode other
// than GRANT_ACCESS) or "Failed to apply new DACL to: %s".
void ApplyDaclEntries(std::u16string_view objectName, int objectType, const DaclEntries& entries,
                      bool skipIfUnchanged);

}  // namespace msiu
