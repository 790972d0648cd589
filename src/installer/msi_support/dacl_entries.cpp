#include "installer/msi_support/dacl_entries.h"

#include <array>

#include "installer/msi_support/msi_error.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/group_access.h"

namespace msiu {

namespace win32 = korvex::platform::win32;
namespace platform = korvex::platform;

namespace {

// Which Windows access right lets through which POSIX permission. Rights
// without a row here (delete, change permissions, take ownership, the
// attribute and synchronize rights) have no bit of their own: an access-list
// entry can never hand out the right to change permissions or owner.
struct RightBits {
  std::uint32_t right;
  unsigned permissions;
};
constexpr std::array<RightBits, 9> kRightBits = {{
    {0x00000001, 4},  // FILE_READ_DATA, list a directory
    {0x00000002, 2},  // FILE_WRITE_DATA, add a file
    {0x00000004, 2},  // FILE_APPEND_DATA, add a subdirectory
    {0x00000040, 2},  // FILE_DELETE_CHILD
    {0x00000020, 1},  // FILE_EXECUTE, traverse
    {0x80000000, 4},  // GENERIC_READ
    {0x40000000, 2},  // GENERIC_WRITE
    {0x20000000, 1},  // GENERIC_EXECUTE
    {0x10000000, 7},  // GENERIC_ALL
}};

std::string ToPath(std::u16string_view path) { return WIDE_CHAR_PAL::toUtf8(path); }

// The account a security identifier stands for on this computer.
std::u16string AccountOf(const DaclEntries::Entry& entry, std::u16string_view objectName) {
  if (!entry.bySid) return entry.account;
  try {
    return LookupAccountBySid(entry.account);
  } catch (const MSIError&) {
    ThrowMSIError(HResultFromWin32(win32::ERROR_NONE_MAPPED),
                  u"Failed to set entries in DACL for: %s", objectName);
  }
}

}  // namespace

unsigned PosixPermissionsOf(std::uint32_t accessMask) {
  unsigned permissions = 0;
  for (const RightBits& row : kRightBits)
    if ((accessMask & row.right) != 0) permissions |= row.permissions;
  return permissions;
}

void DaclEntries::AddByName(std::u16string_view account, std::uint32_t accessMask, int accessMode,
                            std::uint32_t inheritance) {
  m_entries.push_back({std::u16string(account), false, accessMask, accessMode, inheritance});
}

void DaclEntries::AddBySid(std::u16string_view sid, std::uint32_t accessMask, int accessMode,
                           std::uint32_t inheritance) {
  m_entries.push_back({std::u16string(sid), true, accessMask, accessMode, inheritance});
}

void ApplyDaclEntries(std::u16string_view objectName, int objectType, const DaclEntries& entries,
                      bool skipIfUnchanged) {
  if (objectType != SE_FILE_OBJECT)
    ThrowMSIError(win32::E_INVALIDARG, u"Failed to retrieve DACL for: %s", objectName);
  std::vector<platform::AccessEntry> grants;
  for (const DaclEntries::Entry& entry : entries.Entries()) {
    if (entry.accessMode != GRANT_ACCESS)
      ThrowMSIError(win32::E_INVALIDARG, u"Failed to set entries in DACL for: %s", objectName);
    grants.push_back({WIDE_CHAR_PAL::toUtf8(AccountOf(entry, objectName)),
                      PosixPermissionsOf(entry.accessMask),
                      (entry.inheritance & SUB_CONTAINERS_AND_OBJECTS_INHERIT) != 0});
  }
  const platform::AccessChange change =
      platform::grantAccessEntries(ToPath(objectName), grants, skipIfUnchanged);
  const HRESULT code =
      change.error == 0 ? HResultFromWin32(win32::ERROR_NONE_MAPPED)
                        : HResultFromWin32(win32::win32FromErrno(change.error));
  switch (change.failed) {
    case platform::AccessChange::Done:
      return;
    case platform::AccessChange::Reading:
      ThrowMSIError(code, u"Failed to retrieve DACL for: %s", objectName);
    case platform::AccessChange::Merging:
      ThrowMSIError(code, u"Failed to set entries in DACL for: %s", objectName);
    case platform::AccessChange::Writing:
      ThrowMSIError(code, u"Failed to apply new DACL to: %s", objectName);
  }
}

}  // namespace msiu
