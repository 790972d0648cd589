#include "installer/msi_support/deferred_file_edit.h"

#include <filesystem>

#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"

namespace msiu {

namespace {

std::u16string WithSuffix(std::u16string_view file, std::u16string_view suffix) {
  return std::u16string(file) + std::u16string(suffix);
}

bool Exists(const std::u16string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(WIDE_CHAR_PAL::toUtf8(path)), ignored);
}

}  // namespace

void BackUpFileForEdit(std::u16string_view file) {
  CopyFile(file, WithSuffix(file, u".tmp"), true);
}

void CommitFileEdit(std::u16string_view file) {
  const std::u16string copy = WithSuffix(file, u".tmp");
  if (Exists(copy)) MoveFile(copy, WithSuffix(file, u".bak"), true);
}

void RollBackFileEdit(std::u16string_view file) {
  const std::u16string copy = WithSuffix(file, u".tmp");
  if (Exists(copy)) MoveFile(copy, file, true);
}

bool RunFileEditEntry(DeferredEntry entry, std::u16string_view file, bool mayBeMissing) {
  switch (entry) {
    case DeferredEntry::Execute:
      if (!mayBeMissing || Exists(std::u16string(file))) BackUpFileForEdit(file);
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
  ThrowMSIError(korvex::platform::win32::E_UNEXPECTED, u"Not run from the installation script");
}

}  // namespace msiu
