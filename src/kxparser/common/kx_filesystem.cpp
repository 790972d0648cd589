/*
 * Wraps std::filesystem, rename and the platform layer so that failures come back as return
 * values, text or kx_errs messages. The path queries look at the disk afresh on each call and keep
 * no state. The moves build on each other: moveIntoDirectory creates the directory and then uses
 * moveFile, while moveAllFiles feeds moveFile with the names a kx_findfiles hands out. The search
 * for the configuration file polls exists until the file appears or the time is up.
 */
#include "kxparser/common/kx_filesystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_findfiles.h"
#include "platform/directory_creation.h"
#include "platform/file_access.h"
#include "platform/group_access.h"

namespace tessolin::kx_filesystem {
namespace {

namespace fs = std::filesystem;

constexpr int kStatFailed = 0x102;
constexpr int kConfigFileMissing = 0x601;
constexpr int kConfigFileForbidden = 0x62A;
// Pause between two looks for korvex.dat while waiting for it to appear.
constexpr auto kLocatePause = std::chrono::milliseconds(50);

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The closing parenthesis ends the one callers open with " (rename " or " (createDirectory ", so
// the two pieces belong together.
std::string failureTail(int returnValue, int error) {
  return " failed, return value: " + std::to_string(returnValue) +
         ", errno: " + std::to_string(error) + " [" + std::strerror(error) + "])";
}

// addSystemErrorMessage appends the text of errno.
void reportStatFailure(kx_errs* errors, const std::string& path, const std::error_code& error) {
  if (errors == nullptr) return;
  errno = error.value();
  errors->addSystemErrorMessage(kStatFailed, path.c_str());
}

std::int64_t wholeSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool exists(const std::string& path) {
  // The error_code overload makes a failed look, such as one below a forbidden directory, count as
  // not existing instead of throwing.
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}

bool isDirectory(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

std::int64_t fileSize(const std::string& path, kx_errs* errors) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!error && fs::is_directory(status)) return 0;
  const std::uintmax_t size = error ? 0 : fs::file_size(path, error);
  if (error) {
    if (errors) errors->addMessage(kStatFailed, path.c_str());
    return 0;
  }
  return static_cast<std::int64_t>(size);
}

std::int64_t lastModified(const std::string& path, kx_errs* errors) {
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(path, error);
  if (error) {
    reportStatFailure(errors, path, error);
    return 0;
  }
  // file_clock may count from another epoch than 1970, so the time is converted to the system
  // clock before it is cut to whole seconds.
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

Status status(const std::string& path) {
  Status status;
  if (path.empty()) return status;
  const korvex::platform::FileIdentity identity = korvex::platform::fileIdentity(path.c_str());
  if (!identity.exists) return status;
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  status.exists = true;
  status.directory = identity.directory;
  status.size = identity.directory ? 0 : static_cast<std::int64_t>(identity.size);
  status.modified = identity.modifiedNanoseconds / kNanosecondsPerSecond;
  return status;
}

// A trailing separator counts as the last one: "a/b/" gives "a/b", while "/a" and "a" both give an
// empty text.
std::string directoryOf(const std::string& path) {
  const std::size_t last = path.find_last_of("/\\");
  return last == std::string::npos ? std::string() : path.substr(0, last);
}

int createDirectoryTree(const std::string& path, std::string& failedPart) {
  failedPart.clear();
  if (isDirectory(path)) return 0;
  // Usually only the last part is missing: one look at its parent then
  // spares creating (and looking at) every part before it.
  const std::string parent = directoryOf(path);
  const bool parentExists = !parent.empty() && isDirectory(parent);
  // Walks the separators from left to right and creates the text before each: "a/b/c" makes "a",
  // then "a/b", and leaves the whole path to the call after the loop. An existing parent skips the
  // loop.
  for (std::size_t i = 0; !parentExists && i < path.size(); ++i) {
    if (!isSeparator(path[i])) continue;
    const std::string prefix = path.substr(0, i);
    if (prefix.empty()) continue;
    if (prefix.size() == 2 && prefix[1] == ':') continue;
    // The server part of a network path ("//server") cannot be created.
    if (prefix.size() >= 2 && isSeparator(prefix[0]) && isSeparator(prefix[1]) &&
        prefix.find_first_of("/\\", 2) == std::string::npos) {
      continue;
    }
    const int error = korvex::platform::makeDirectory(prefix, 0777);
    // EEXIST is the normal answer for parts already there. EACCES is passed over because a part
    // may exist where the account may not create; if it is really missing, a later call fails and
    // reports it.
    if (error != 0 && error != EACCES && error != EEXIST) {
      failedPart = prefix;
      return error;
    }
  }
  const int error = korvex::platform::makeDirectory(path, 0777);
  // Here EACCES is final, while EEXIST covers another process creating the directory since the
  // first look.
  if (error != 0 && error != EEXIST) {
    failedPart = path;
    return error;
  }
  return 0;
}

bool moveFile(const std::string& source, const std::string& destination, std::string& errorText) {
  // rename replaces an existing destination in one step, so a move that fails
  // never costs the file already there.
  errno = 0;
  const int result = std::rename(source.c_str(), destination.c_str());
  if (result == 0) return true;
  // errno is saved before any string is built, since an allocation may change it.
  const int error = errno;
  errorText += " (rename " + source + " to " + destination + failureTail(result, error);
  return false;
}

bool moveIntoDirectory(const std::string& directory, const std::string& source,
                       const std::string& destination, std::string& errorText) {
  if (!isDirectory(directory)) {
    std::string failedPart;
    const int error = createDirectoryTree(directory, failedPart);
    if (error != 0) {
      errorText += " (createDirectory " + directory + failureTail(error, error);
      return false;
    }
  }
  return moveFile(source, destination, errorText);
}

bool moveAllFiles(const std::string& fromDirectory, const std::string& toDirectory,
                  std::string& errorText, const std::vector<std::string>& keepNames) {
  const std::set<std::string> keep(keepNames.begin(), keepNames.end());
  bool allMoved = true;
  kx_findfiles finder;
  finder.open(fromDirectory, "*");
  std::string name;
  while (finder.next(name)) {
    if (name == "." || name == "..") continue;
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (keep.contains(name)) continue;
    std::string text;
    // toDirectory must exist already, because moveFile creates nothing. A fresh text for each
    // entry gives every failure its own line.
    if (!moveFile(fromDirectory + "/" + name, toDirectory + "/" + name, text)) {
      allMoved = false;
      errorText += text + "\n";
    }
  }
  finder.close();
  return allMoved;
}

int grantAccess(kx_findfiles& holder, const std::string& objectName, bool /*isFile*/,
                const std::string& userGroup, const std::string& monitorGroup,
                bool skipIfUnchanged, std::string* failure) {
  std::string group = userGroup;
  korvex::platform::GroupGrant grant =
      korvex::platform::grantGroupAccess(objectName, group, skipIfUnchanged);
  // Result 3 means the group does not exist, the one case in which the second group is tried. Its
  // outcome then replaces the first in the result, in lastError and in failure.
  if (grant.result == 3 && !monitorGroup.empty()) {
    group = monitorGroup;
    grant = korvex::platform::grantGroupAccess(objectName, group, skipIfUnchanged);
  }
  holder.setLastError(grant.lastError);
  if (failure != nullptr && grant.failedCall != nullptr) {
    *failure = std::string(grant.failedCall) + " for group " + group;
  }
  return grant.result;
}

std::string locateMainConfigFile(const char* path, kx_errs* errors, int waitSeconds) {
  const bool given = path != nullptr && *path != '\0';
  const std::int64_t startSecond = wholeSecondsNow();
  std::string candidate;
  for (;;) {
    candidate =
        given ? std::string(path) : (exists(kDefaultMainConfigFile) ? kDefaultMainConfigFile : "");
    if (!candidate.empty() && exists(candidate)) return candidate;
    // Both times are whole seconds and the test is strict, so the wait runs a little over: with
    // waitSeconds 2 and a start in second 100 it ends once the clock reads 103, after two to three
    // seconds. A negative wait counts as 0, and the file is looked for at least once.
    if (wholeSecondsNow() - startSecond > std::max(waitSeconds, 0)) break;
    std::this_thread::sleep_for(kLocatePause);
  }
  // The message names the file looked for: the given path, else the default
  // place as seen from the working directory; a file this account may not
  // reach is there for all it knows, so the message says why.
  std::string lookedFor = given ? std::string(path) : std::string(kDefaultMainConfigFile);
  if (!given) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(lookedFor, ec);
    // Folds the ".." of the default: from /srv/bin the message names /srv/config/korvex.dat.
    if (!ec) lookedFor = absolute.lexically_normal().string();
  }
  // exists turns every error into false, so this further look is needed to learn whether access
  // was denied.
  std::error_code looked;
  (void)fs::status(lookedFor, looked);
  if (errors && looked == std::errc::permission_denied) {
    errors->addMessage(kConfigFileForbidden, lookedFor.c_str(), looked.message().c_str());
  } else if (errors) {
    errors->addMessage(kConfigFileMissing, lookedFor.c_str());
  }
  return std::string();
}

}  // namespace tessolin::kx_filesystem
