// Job numbers and results-file names. Every search takes a job number that
// is unique across the installation from a counter file (the Options key
// KorvexJobIdFile) that all engine processes increment under a lock on its
// bytes 0 to 3; a second counter (GetSeqJobIdFile) serves sequence retrieval
// and wraps from 999 to 1. Byte 0 of the main counter file is also the lock
// under which job entries of the control file are claimed
// (CKorvexJobIdFile). The number names the search's results file,
// <day>/F<number, at least 6 digits>.dat below InterFileRelPath.
//
// A number is handed out only under the lock: when the counter file cannot
// be opened, locked or written, no number is given (kNoJobNumber), so two
// searches never share one. The counter file's content is described in
// docs/formats/task-files.md.
#pragma once

#include <cstdint>
#include <string>

#include "tessolin/io/file_helpers.h"
#include "tessolin/jobs/record_file.h"

namespace tessolin {

class kx_korvexoptions;

inline constexpr int kNoJobNumber = -1;
// The longest counter-file path accepted.
inline constexpr std::size_t kMaxJobIdPath = 255;

// The next number of the main counter, or of the sequence-retrieval counter.
// A missing file is created and counts as holding UniqueJobStartNumber, as
// does an empty one. Paths come from options (the process's Options when
// null). kNoJobNumber when no number could be taken safely: message 12 when
// the file cannot be created or opened, 267 when it cannot be locked, 410
// when the new number cannot be written.
int getNextJobNumber(bool sequenceRetrieval, const kx_korvexoptions* options = nullptr,
                     const FileLockRetry& retry = FileLockRetry());

// Holds byte 0 of the main counter file locked from construction to
// destruction, while a job's control-file entries are claimed. A missing
// file is created holding "1".
class CKorvexJobIdFile {
 public:
  explicit CKorvexJobIdFile(const std::string& path, const FileLockRetry& retry = FileLockRetry());
  virtual ~CKorvexJobIdFile();
  CKorvexJobIdFile(const CKorvexJobIdFile&) = delete;
  CKorvexJobIdFile& operator=(const CKorvexJobIdFile&) = delete;

  bool isOpen() const { return m_file.isOpen(); }
  // False when the file could not be opened or the lock was refused
  // (message 12 or 267 then went out).
  bool isLocked() const { return m_locked; }

 private:
  std::string m_path;
  RecordFile m_file;
  bool m_locked = false;
};

// YYYYMMDD of the local date of seconds (since 1970).
std::string dateDirectoryName(std::int64_t seconds);
// YYYYMMDD of today.
std::string getDateDirectoryName();

// relativeName = dateDirectory + "/F" + jobNumber zero-filled to 6 digits +
// ".dat"; fullName = InterFileRelPath of options (the process's Options when
// null) + "/" + relativeName.
void buildResultsFilePath(int jobNumber, const std::string& dateDirectory,
                          std::string& relativeName, std::string& fullName,
                          const kx_korvexoptions* options = nullptr);

}  // namespace tessolin
