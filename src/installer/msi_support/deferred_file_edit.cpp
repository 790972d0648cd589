/*
 * Makes a file edit undoable across deferred entries. The entries share no variables: what the
 * execute entry did is read from which of the files F.tmp and F.new stand beside F.
 * RunFileEditEntry picks the step from the entry, and the execute step has to be finished before
 * its caller touches F.
 */
#include "installer/msi_support/deferred_file_edit.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/regular_file.h"

namespace msiu {

namespace {

std::u16string WithSuffix(std::u16string_view file, std::u16string_view suffix) {
  return std::u16string(file) + std::u16string(suffix);
}

std::filesystem::path PathOf(const std::u16string& path) {
  return std::filesystem::path(WIDE_CHAR_PAL::toUtf8(path));
}

bool Exists(const std::u16string& path) {
  // With an error code passed, a path that cannot be examined counts as missing instead of
  // throwing.
  std::error_code ignored;
  return std::filesystem::exists(PathOf(path), ignored);
}

[[noreturn]] void ThrowFileError(std::u16string_view format, const std::u16string& path, int error) {
  const HRESULT code = HResultFromWin32(korvex::platform::win32::win32FromErrno(error));
  ThrowMSIError(code, format, path, GetHResultText(code));
}

// Where the marker cannot be made the file cannot be either, as a rule: the
// entry goes on, so that the write's own failure is what the log shows.
void MarkNew(std::u16string_view file) {
  const std::u16string marker = WithSuffix(file, u".new");
  korvex::platform::RegularFileOutput created(PathOf(marker));
  if (!created)
    LogFormat(korvex::installer_session::INSTALLMESSAGE_INFO,
              u"Cannot mark \"%s\" as new: a rollback will not remove it", file);
}

// Removes path if it exists; a failure to remove it fails the entry.
void RemoveIfPresent(const std::u16string& path) {
  std::error_code error;
  // A path that is already missing sets no error here, so callers need not check for it first.
  std::filesystem::remove(PathOf(path), error);
  if (error) ThrowFileError(u"Failed to remove \"%s\".  Reason: %s", path, error.value());
}

}  // namespace

void BackUpFileForEdit(std::u16string_view file) {
  CopyFile(file, WithSuffix(file, u".tmp"), true);
}

void CommitFileEdit(std::u16string_view file) {
  const std::u16string copy = WithSuffix(file, u".tmp");
  // Without a copy, as after a first installation, an F.bak from an earlier edit is left as it is.
  if (Exists(copy)) MoveFile(copy, WithSuffix(file, u".bak"), true);
  RemoveIfPresent(WithSuffix(file, u".new"));
}

void RollBackFileEdit(std::u16string_view file) {
  const std::u16string copy = WithSuffix(file, u".tmp");
  const std::u16string marker = WithSuffix(file, u".new");
  // The copy is looked for first: it proves that F existed before the edit, so F is restored even
  // if a marker lies beside it, and not deleted.
  if (Exists(copy)) {
    MoveFile(copy, file, true);
  } else if (Exists(marker) && Exists(std::u16string(file))) {
    // F was made by the edit, so undoing it means deleting it. When the marker was set but F was
    // never written, this branch is passed over and only the marker goes.
    LogFormat(korvex::installer_session::INSTALLMESSAGE_INFO, u"Removing new file \"%s\"", file);
    RemoveIfPresent(std::u16string(file));
  }
  // The marker goes last: if removing F throws, it remains to show that F was new.
  RemoveIfPresent(marker);
}

bool RunFileEditEntry(DeferredEntry entry, std::u16string_view file, bool mayBeMissing) {
  switch (entry) {
    case DeferredEntry::Execute:
      if (!mayBeMissing || Exists(std::u16string(file)))
        BackUpFileForEdit(file);
      else
        MarkNew(file);
      // The copy or marker has been dealt with by now, so a write that breaks off halfway can be
      // rolled back.
      return true;
    case DeferredEntry::Commit:
      CommitFileEdit(file);
      return false;
    case DeferredEntry::Rollback:
      RollBackFileEdit(file);
      return false;
    case DeferredEntry::None:
      break;
  }
  // Reached only for None: outside the script there is no entry to tell which step is due.
  ThrowMSIError(korvex::platform::win32::E_UNEXPECTED, u"Not run from the installation script");
}

}  // namespace msiu
