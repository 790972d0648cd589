#include "nph_korvex/input/upload_form_events.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "nph_korvex/input/input_context.h"
#include "nph_korvex/params/search_messages.h"
#include "platform/regular_file.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/jobs/search_ending_gate.h"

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
  const bool written = writeInPieces(file, data, static_cast<std::size_t>(length));
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

// The live events object's copy, for the endings that cannot reach the
// object. Neither is ever destroyed: a fatal ending may run during the
// static destructors at exit.
std::mutex& intermediateCopyMutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}
WriteBehindFile* g_intermediateCopy = nullptr;

}  // namespace

void finishRequestCopy() {
  const std::lock_guard lock(intermediateCopyMutex());
  if (g_intermediateCopy != nullptr) g_intermediateCopy->finish();
}

CUploadFormEvents::CUploadFormEvents(InputContext* inputContext, bool permissions,
                                     bool givenResultsFile, std::string basePath,
                                     std::string lastQuery)
    : context(inputContext),
      setPermissions(permissions),
      resultsFileGiven(givenResultsFile),
      interFileBasePath(std::move(basePath)),
      lastQueryFile(std::move(lastQuery)) {
  const std::lock_guard lock(intermediateCopyMutex());
  g_intermediateCopy = &m_intermediateCopy;
}

CUploadFormEvents::~CUploadFormEvents() {
  const std::lock_guard lock(intermediateCopyMutex());
  m_intermediateCopy.finish();
  if (g_intermediateCopy == &m_intermediateCopy) g_intermediateCopy = nullptr;
}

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
  // The first block empties the copy; a later one opens it only when it was
  // finished (or never opened) meanwhile.
  const bool first = bytesBefore == 0;
  if (first || !m_intermediateCopy.isOpen()) {
    const std::string path = intermediateCopyName();
    const char* mode = first ? "wb" : "a+b";
    // An earlier request's copy is whole before this one replaces it.
    m_intermediateCopy.finish();
    std::FILE* file = tessolin::openSearchFile(path, mode);
    if (file == nullptr) {
      const std::string why = korvex::platform::openFailureReason(errno);
      reportSearchMessage(12, __LINE__, __FILE__, path, mode, why);
      return;
    }
    m_intermediateCopy.attach(file);
  }
  m_intermediateCopy.append(data, static_cast<std::size_t>(length));
}

void CUploadFormEvents::beforeBlocksReused() { m_intermediateCopy.waitWritten(); }

void CUploadFormEvents::finishCopies() { m_intermediateCopy.finish(); }

void CUploadFormEvents::onSizeMismatch(std::uint64_t, std::uint64_t) {
  // The byte counts say nothing a browser's user could act on.
  reportSearchMessage(54, __LINE__, __FILE__);
}

}  // namespace korvex
