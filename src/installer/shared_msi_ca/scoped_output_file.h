// A temporary file that a command writes its output into, removed when the
// holder goes, on every path out of the action.
#pragma once

#include <string>

namespace shared_msi_ca {

class ScopedOutputFile {
 public:
  // A new file in the temporary base folder (msiu::GetTempFileName); throws
  // its MSIError.
  ScopedOutputFile();
  ~ScopedOutputFile();
  ScopedOutputFile(const ScopedOutputFile&) = delete;
  ScopedOutputFile& operator=(const ScopedOutputFile&) = delete;

  const std::u16string& path() const { return m_path; }

 private:
  std::u16string m_path;
};

}  // namespace shared_msi_ca
