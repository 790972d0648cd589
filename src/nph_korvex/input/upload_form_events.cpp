#include "nph_korvex/input/upload_form_events.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "nph_korvex/input/input_context.h"
#include "nph_korvex/params/search_messages.h"
#include "platform/regular_file.h"
#include "tessolin/io/file_helpers.h"

namespace korvex {
namespace {

// Writes data to path, emptying the file first when truncate is set; false
// with the system's text in why when it does not open or the write is short.
bool appendBlock(const std::string& path, bool truncate, const char* data, std::uint64_t length,
                 std::string& why, bool& opened) {
  std::FILE* file = korvex::platform::openFileStream(path.c_str(), truncate ? "wb" : "a+b");
  opened = file != nullptr;
  if (file == nullptr) {
    why = korvex::platform::openFailureReason(errno);
    return false;
  }
  const bool written = length == 0 || std::fwrite(data, 1, length, file) == length;
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace

CUploadFormEvents::CUploadFormEvents(InputContext* inputContext, bool permissions,
                                     bool givenResultsFile, std::string basePath,
                                     std::string lastQuery)
    : context(inputContext),
      setPermissions(permissions),
      resultsFileGiven(givenResultsFile),
      interFileBasePath(std::move(basePath)),
      lastQueryFile(std::move(lastQuery)) {}

void CUploadFormEvents::onNoData() { reportSearchMessage(270, __LINE__, __FILE__); }

void CUploadFormEvents::onRawBlock(const char* data, std::uint64_t length,
                                   std::uint64_t bytesBefore) {
  std::string why;
  bool opened = false;
  // A failed copy must not end the search: the open is not reported as the
  // fatal message 12, only as message 75.
  if (!appendBlock(lastQueryFile, bytesBefore == 0, data, length, why, opened)) {
    reportSearchMessage(75, __LINE__, __FILE__, lastQueryFile);
    return;
  }
  if (setPermissions) tessolin::setFilePermissions(lastQueryFile.c_str(), 1, 0, true, false);
}

std::string CUploadFormEvents::intermediateCopyName() const {
  std::string name = context != nullptr ? context->relativeResultsFileName() : std::string();
  name += ".inp";
  if (!resultsFileGiven) name = interFileBasePath + "/" + name;
  return name;
}

void CUploadFormEvents::onBlock(const char* data, std::uint64_t length, std::uint64_t bytesBefore) {
  const std::string path = intermediateCopyName();
  std::string why;
  bool opened = false;
  if (!appendBlock(path, bytesBefore == 0, data, length, why, opened) && !opened) {
    reportSearchMessage(12, __LINE__, __FILE__, path, bytesBefore == 0 ? "wb" : "a+b", why);
  }
}

void CUploadFormEvents::onSizeMismatch(std::uint64_t, std::uint64_t) {
  // The byte counts say nothing a browser's user could act on.
  reportSearchMessage(54, __LINE__, __FILE__);
}

}  // namespace korvex
