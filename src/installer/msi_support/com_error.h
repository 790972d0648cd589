// A failure described by an HRESULT and, when the code that failed gave one,
// a description: what component-object calls report. The installer layers
// throw and catch it; msiu::GetComErrorText turns it into the text the log
// shows.
#pragma once

#include <string>
#include <utility>

#include "installer/msi_support/msi_error.h"

namespace msiu {

class ComError {
 public:
  explicit ComError(HRESULT code, std::u16string description = {})
      : m_code(code), m_description(std::move(description)) {}
  virtual ~ComError() = default;

  HRESULT Error() const { return m_code; }
  const std::u16string& Description() const { return m_description; }

 private:
  HRESULT m_code;
  std::u16string m_description;
};

// Throws ComError for a failed result (below 0), as a checked COM call does.
inline void CheckComResult(HRESULT result, std::u16string description = {}) {
  if (result < 0) throw ComError(result, std::move(description));
}

}  // namespace msiu
