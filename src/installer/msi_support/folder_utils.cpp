/*
 * Folder creation reports through Win32 codes: the platform layer's errno values are translated,
 * logged or thrown here. Unique temporary folders combine the temporary base folder with a fresh
 * GUID and rely on the creation call itself to detect a name already in use. The remaining
 * functions build command-line and list texts in memory, or start a folder search with an emptied
 * result list.
 */
#include "installer/msi_support/folder_utils.h"

#include <cerrno>

#include "installer/msi_support/com_error.h"
#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/file_search.h"
#include "installer/msi_support/file_utils.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/directory_creation.h"
#include "platform/random_bytes.h"

namespace msiu {

namespace platform = korvex::platform;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

// A GUID name that is taken is tried again with a new one; so many clashes
// in a row mean the folder refuses names, not bad luck.
constexpr int kTempDirAttempts = 100;

// Maps EEXIST by hand, so that an existing folder is reported by the same code whether
// CreateDirectory returns it or throws it.
std::uint32_t Win32FromMkdir(int error) {
  return error == EEXIST ? win32::ERROR_ALREADY_EXISTS : win32::win32FromErrno(error);
}

}  // namespace

unsigned CreateDirectory(std::u16string_view path, bool tolerateExisting) {
  LogFormat(session::INSTALLMESSAGE_INFO, u"Creating directory: %s", path);
  const int error = platform::makeDirectories(WIDE_CHAR_PAL::toUtf8(path));
  if (error == 0) return win32::ERROR_SUCCESS;
  if (error == EEXIST && tolerateExisting) return win32::ERROR_ALREADY_EXISTS;
  ThrowMSIError(HResultFromWin32(Win32FromMkdir(error)), u"Can't create directory: %s", path);
}

std::u16string NewGuidString() {
  std::uint8_t bytes[16];
  if (const int error = platform::randomBytes(bytes, sizeof bytes); error != 0)
    throw ComError(HResultFromWin32(win32::win32FromErrno(error)));
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
  constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text = u"{";
  for (int i = 0; i < 16; ++i) {
    // Two digits are written per byte, so dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12
    // grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text + u"}";
}

std::u16string CreateUniqueTempDir(bool systemDirectory) {
  std::u16string path;
  for (int attempt = 0; attempt < kTempDirAttempts; ++attempt) {
    path = GetTempBaseDir(systemDirectory);
    if (path.empty() || !IsPathSeparator(path.back())) path += u'/';
    path += NewGuidString();
    // Creating the folder is also the test for a clash, which leaves no gap between a check and
    // its use. Only EEXIST leads to another attempt.
    const int error = platform::makeDirectory(WIDE_CHAR_PAL::toUtf8(path), 0700);
    if (error == 0) return path;
    if (error != EEXIST) {
      ThrowMSIError(HResultFromWin32(Win32FromMkdir(error)), u"Failed to create directory: %s", path);
    }
  }
  ThrowMSIError(HResultFromWin32(win32::ERROR_ALREADY_EXISTS), u"Failed to create directory: %s", path);
}

std::u16string QuoteArgument(std::u16string_view text) {
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : text) {
    if (c == u'\\') {
      ++backslashes;
      quoted += c;
      continue;
    }
    if (c == u'"') {
      quoted.append(backslashes, u'\\');
      quoted += u"\"\"\"";
    } else {
      quoted += c;
    }
    backslashes = 0;
  }
  quoted.append(backslashes, u'\\');
  return quoted + u"\"";
}

std::u16string JoinStrings(const std::vector<std::u16string>& items, std::u16string_view separator) {
  std::u16string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += separator;
    joined += items[i];
  }
  return joined;
}

void SearchFiles(std::u16string_view directory, const std::vector<std::u16string>& includes,
                 const std::vector<std::u16string>& excludes, std::vector<std::u16string>& results,
                 unsigned flags) {
  // The search appends, so old entries must go first. results must not be the same vector as
  // includes or excludes, which this would empty.
  results.clear();
  SearchFilesRecursive(directory, u"", includes, excludes, results, flags);
}

}  // namespace msiu
