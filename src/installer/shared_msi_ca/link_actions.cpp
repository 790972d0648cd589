// Mklink and its deferred entries (exported as MklinklDeferred): a symbolic
// link made at install time, removed again on rollback. The link is made
// with symlink(2) from the paths as given, so no text of them is ever read
// by a command interpreter; rollback removes only a symbolic link, never a
// file someone else put at that path.
#include <filesystem>
#include <system_error>

#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"

namespace {

namespace fs = std::filesystem;
namespace session = korvex::installer_session;

void CreateLink(const std::u16string& link, const std::u16string& target) {
  const fs::path linkPath(WIDE_CHAR_PAL::toUtf8(link));
  const fs::path targetPath(WIDE_CHAR_PAL::toUtf8(target));
  std::error_code error;
  const fs::file_status status = fs::status(targetPath, error);
  if (!fs::exists(status)) {
    msiu::LogFormat(session::INSTALLMESSAGE_INFO,
                    u"Unable to create link file:%s because target doesn't exist. target=%s", link, target);
    return;
  }
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Creating link file:%s with target=%s", link, target);
  if (fs::is_directory(status))
    fs::create_directory_symlink(targetPath, linkPath, error);
  else
    fs::create_symlink(targetPath, linkPath, error);
  // A refused link does not stop the installation: the system's reason is
  // logged as the link command's output would be.
  if (error) {
    msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Output from calling mklink: %s",
                    WIDE_CHAR_PAL::fromUtf8(error.message()));
  }
}

void RemoveLink(const std::u16string& link) {
  const fs::path linkPath(WIDE_CHAR_PAL::toUtf8(link));
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(linkPath, error))) fs::remove(linkPath, error);
}

}  // namespace

MSIU_CUSTOM_ACTION(Mklink) {
  const std::u16string data =
      msiu::JoinCustomActionData({{u"MklinkPath", msiu::GetProperty(u"MklinkPath", false)},
                                  {u"MklinkTargetPath", msiu::GetProperty(u"MklinkTargetPath", false)}});
  msiu::ScheduleDeferredEntries(u"Mklink", data, true);
}

MSIU_CUSTOM_ACTION(MklinklDeferred) {
  const std::vector<std::u16string> items = msiu::GetCustomActionData(2);
  switch (msiu::GetDeferredEntry()) {
    case msiu::DeferredEntry::Execute: CreateLink(items[0], items[1]); break;
    case msiu::DeferredEntry::Rollback: RemoveLink(items[0]); break;
    default: break;
  }
}
