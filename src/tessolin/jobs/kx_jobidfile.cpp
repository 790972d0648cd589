#include "tessolin/jobs/kx_jobidfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_timeutils.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/config/shared_configuration.h"

namespace tessolin {
namespace {

constexpr int kJobIdOpenFailed = 12;
constexpr int kJobIdWriteFailed = 410;
// The counter is read from this many bytes at most.
constexpr std::size_t kCounterBytes = 19;
constexpr int kSequenceWrapAt = 1000;
// Blanks cover the old digits when the sequence counter wraps.
constexpr char kWrappedSequenceText[] = "1    ";
constexpr char kClaimLockInitialText[] = "1";

void reportOpenFailure(const std::string& path, int error) {
  errorReporter().report(kJobIdOpenFailed, kNoJobNumber, __LINE__, __FILE__, path, "writing",
                         osErrorText(error));
}

// Opens the counter file for reading and writing, creating it empty when it
// is missing. Exclusive creation keeps two processes that both found it
// missing from emptying each other's counter. created tells whether this
// call made it.
bool openCounterFile(const std::string& path, RecordFile& file, bool& created) {
  created = false;
  if (!fileExists(path.c_str(), true)) {
    created = file.createNew(path);
    if (created) return true;
    if (errno != EEXIST) return false;
  }
  return file.openExisting(path);
}

}  // namespace

int getNextJobNumber(bool sequenceRetrieval, const kx_korvexoptions* options,
                     const FileLockRetry& retry) {
  const kx_korvexoptions& source = options != nullptr ? *options : sharedOptionsSection();
  const std::string path =
      sequenceRetrieval ? source.getGetSeqJobIdFile() : source.getKorvexJobIdFile();
  int value = source.getUniqueJobStartNumber();
  if (path.size() > kMaxJobIdPath) {
    reportOpenFailure(path, ENAMETOOLONG);
    return kNoJobNumber;
  }

  RecordFile file;
  bool created = false;
  if (!openCounterFile(path, file, created)) {
    reportOpenFailure(path, errno);
    return kNoJobNumber;
  }
  if (created) setFilePermissions(path.c_str(), 1, 0, true, false);

  // Without the lock another process could read the same number.
  if (!file.lock(0, 4, false, retry)) return kNoJobNumber;
  char buffer[kCounterBytes + 1] = {};
  const std::int64_t count = file.read(buffer, kCounterBytes);
  if (count > 0) value = static_cast<int>(std::atol(buffer));

  ++value;
  char text[32];
  if (sequenceRetrieval && value >= kSequenceWrapAt) {
    value = 1;
    std::snprintf(text, sizeof text, "%s", kWrappedSequenceText);
  } else {
    std::snprintf(text, sizeof text, "%d", value);
  }
  // A number that did not reach the file would be handed out again.
  if (!file.seekTo(0) || !file.write(text, std::char_traits<char>::length(text))) {
    errorReporter().report(kJobIdWriteFailed, kNoJobNumber, __LINE__, __FILE__, osErrorText(errno),
                           path);
    return kNoJobNumber;
  }
  file.unlock(0, 4);
  if (!file.close()) return kNoJobNumber;
  return value;
}

CKorvexJobIdFile::CKorvexJobIdFile(const std::string& path, const FileLockRetry& retry)
    : m_path(path) {
  bool created = false;
  if (m_path.size() > kMaxJobIdPath) {
    reportOpenFailure(m_path, ENAMETOOLONG);
    return;
  }
  if (!openCounterFile(m_path, m_file, created)) {
    reportOpenFailure(m_path, errno);
    return;
  }
  m_locked = m_file.lock(0, 1, false, retry);
  // A counter another process has started meanwhile must not be replaced.
  if (m_locked && created && m_file.size() == 0) {
    m_file.write(kClaimLockInitialText, sizeof kClaimLockInitialText - 1);
  }
}

CKorvexJobIdFile::~CKorvexJobIdFile() {
  if (m_locked) m_file.unlock(0, 1);
  m_file.close();
}

std::string dateDirectoryName(std::int64_t seconds) {
  kxparser_internal::CTimeUtils time;
  const std::tm& local = time.toLocal(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

std::string getDateDirectoryName() {
  kxparser_internal::CTimeUtils time;
  return dateDirectoryName(time.now());
}

void buildResultsFilePath(int jobNumber, const std::string& dateDirectory,
                          std::string& relativeName, std::string& fullName,
                          const kx_korvexoptions* options) {
  const kx_korvexoptions& source = options != nullptr ? *options : sharedOptionsSection();
  char name[32];
  std::snprintf(name, sizeof name, "/F%06d.dat", jobNumber);
  relativeName = dateDirectory + name;
  fullName = source.getInterFileRelPath() + "/" + relativeName;
}

}  // namespace tessolin
