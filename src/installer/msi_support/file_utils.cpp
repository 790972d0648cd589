/*
 * Copies, moves and access changes follow one pattern here: log the attempt, convert the UTF-16
 * paths to UTF-8, call the platform layer, and turn a nonzero errno result into an HRESULT thrown
 * with a readable reason. Copying and moving share one routine, driven by a small record of texts
 * and a function pointer. The functions that canonicalize, convert or split paths work on the text
 * alone and don't look at the disk.
 */
#include "installer/msi_support/file_utils.h"

#include <vector>

#include "installer/msi_support/custom_action.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/file_copy.h"
#include "platform/group_access.h"
#include "platform/temporary_files.h"

namespace msiu {

namespace platform = korvex::platform;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

// What differs between copying and moving. The texts are views, so they must refer to storage that
// outlives the record, as the literals below do. loggedFormat takes the two paths, failureFormat
// the two paths and then the reason. run returns 0 or an errno value.
struct FileOperation {
  std::u16string_view loggedFormat;
  std::u16string_view ignoredText;
  std::u16string_view failureFormat;
  int (*run)(const std::string&, const std::string&, bool);
};

constexpr FileOperation kCopy = {
    u"Copying file \"%s\" to \"%s\"", u"Copy file ignored - source and destination are the same.",
    u"Failed to copy \"%s\" to \"%s\".  Reason: %s", &platform::copyFile};
constexpr FileOperation kMove = {
    u"Moving file \"%s\" to \"%s\"", u"Move file ignored - source and destination are the same.",
    u"Failed to move \"%s\" to \"%s\".  Reason: %s", &platform::moveFile};

void RunFileOperation(const FileOperation& operation, std::u16string_view source,
                      std::u16string_view target, bool replace) {
  std::u16string from(source);
  std::u16string to(target);
  // Both paths are made canonical first, so that the log, the comparison and the error text use
  // the same spelling.
  CanonicalizePath(from);
  CanonicalizePath(to);
  LogFormat(session::INSTALLMESSAGE_INFO, operation.loggedFormat, from, to);
  // Case matters on this system: X.TXT and x.txt are two files.
  if (from == to || platform::isSameFile(WIDE_CHAR_PAL::toUtf8(from), WIDE_CHAR_PAL::toUtf8(to))) {
    LogMessage(session::INSTALLMESSAGE_INFO, operation.ignoredText, true);
    return;
  }
  if (const int error =
          operation.run(WIDE_CHAR_PAL::toUtf8(from), WIDE_CHAR_PAL::toUtf8(to), replace);
      error != 0) {
    // The HRESULT serves twice: as the exception's code and as the source of the reason text.
    const HRESULT code = HResultFromWin32(win32::win32FromErrno(error));
    ThrowMSIError(code, operation.failureFormat, from, to, GetHResultText(code));
  }
}

}  // namespace

// Rebuilds the path using parts as a stack: for "a/./b//../c", a and b are pushed, ".." pops b,
// and c makes the result "a/c". The result can be empty, as for "a/..".
void CanonicalizePath(std::u16string& path) {
  const bool absolute = !path.empty() && IsPathSeparator(path.front());
  std::vector<std::u16string> parts;
  std::u16string part;
  auto take = [&] {
    if (part == u"..") {
      // A ".." that was kept must not be popped by the next one: "../../x" stays as it is.
      if (!parts.empty() && parts.back() != u"..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char16_t c : path) {
    if (IsPathSeparator(c)) {
      take();
    } else {
      part += c;
    }
  }
  const bool trailing = !path.empty() && IsPathSeparator(path.back());
  // No separator follows the last part, so it is still waiting in part.
  take();
  std::u16string result = absolute ? u"/" : u"";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += u'/';
    result += parts[i];
  }
  // "a/b/" keeps its last "/". For the root the leading "/" is already written, and another would
  // give "//".
  if (trailing && !parts.empty()) result += u'/';
  path = result;
}

void CopyFile(std::u16string_view source, std::u16string_view target, bool overwrite) {
  RunFileOperation(kCopy, source, target, overwrite);
}

void MoveFile(std::u16string_view source, std::u16string_view target, bool replace) {
  RunFileOperation(kMove, source, target, replace);
}

void GiveAccessOf(std::u16string_view model, std::u16string_view target) {
  LogFormat(session::INSTALLMESSAGE_INFO, u"Giving \"%s\" the access of \"%s\"", target, model);
  const std::string from = WIDE_CHAR_PAL::toUtf8(model);
  if (const int error = platform::copyModeAndGroup(from, WIDE_CHAR_PAL::toUtf8(target));
      error != 0) {
    const HRESULT code = HResultFromWin32(win32::win32FromErrno(error));
    ThrowMSIError(code, u"Failed to give \"%s\" the access of \"%s\".  Reason: %s", target, model,
                  GetHResultText(code));
  }
}

void GiveConfigurationAccess(std::u16string_view file) {
  constexpr unsigned kConfigurationMode = 0640;
  LogFormat(session::INSTALLMESSAGE_INFO, u"Giving \"%s\" mode 0640 and its folder's group", file);
  if (const int error = platform::giveFolderGroup(WIDE_CHAR_PAL::toUtf8(file), kConfigurationMode);
      error != 0) {
    const HRESULT code = HResultFromWin32(win32::win32FromErrno(error));
    ThrowMSIError(code, u"Failed to give \"%s\" the configuration's access.  Reason: %s", file,
                  GetHResultText(code));
  }
}

void CheckNoSpacesInPath(std::u16string_view path) {
  if (path.find(u' ') != std::u16string_view::npos) {
    ThrowMSIError(win32::E_INVALIDARG, u"Path name may not contain spaces: %s", path);
  }
}

std::u16string ToBackslashes(std::u16string_view path) {
  std::u16string result(path);
  for (char16_t& c : result)
    if (c == u'/') c = u'\\';
  return result;
}

std::u16string ToForwardSlashes(std::u16string_view path) {
  std::u16string result(path);
  for (char16_t& c : result)
    if (c == u'\\') c = u'/';
  return result;
}

// Without a separator the whole path becomes fileName. directory is written before the name is cut
// from path, so path must not be a view of directory.
bool SplitPath(std::u16string_view path, std::u16string& directory, std::u16string& fileName,
               bool stripTrailing) {
  fileName = path;
  const auto last = path.find_last_of(u"/\\");
  if (last == std::u16string_view::npos) {
    directory.clear();
    return false;
  }
  directory = path.substr(0, last + 1);
  fileName = path.substr(last + 1);
  // "a//b" gives "a" and "b" here, while "/b" leaves directory empty and returns false, although
  // fileName is still set to "b".
  if (stripTrailing) {
    while (!directory.empty() && IsPathSeparator(directory.back())) directory.pop_back();
    if (directory.empty()) return false;
  }
  return true;
}

std::u16string GetTempBaseDir(bool systemDirectory) {
  return WIDE_CHAR_PAL::fromUtf8(platform::temporaryDirectory(systemDirectory));
}

// The file already exists when its name is returned, and nothing here deletes it; that is left to
// the caller.
std::u16string GetTempFileName(bool systemDirectory) {
  std::string path;
  if (const int error =
          platform::createTemporaryFile(platform::temporaryDirectory(systemDirectory), "tsl", path);
      error != 0) {
    ThrowMSIError(HResultFromWin32(win32::win32FromErrno(error)),
                  u"Call to GetTempFileName() failed");
  }
  return WIDE_CHAR_PAL::fromUtf8(path);
}

}  // namespace msiu
