// The log of iis_probe: one line per message, no time stamp, each ended by
// LF; the file is emptied when it is opened. It is single-byte text: the
// characters U+0000 to U+00FF are the bytes of the same value (ISO 8859-1),
// every other character is written as "?". Without a log file nothing is
// written, and a write that fails only stops the lines after it: logging
// never fails the run.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "installer/msi_support/wide_format.h"
#include "platform/regular_file.h"

namespace iis_probe {

// Opens path for writing, emptying it. MSIError "Failed to open file for
// writing: %s" with the HRESULT of the system's error (E_FAIL when it gave
// none).
void OpenForWriting(korvex::platform::RegularFileOutput& stream, const std::u16string& path);

// text as ISO 8859-1 bytes, "?" for each character beyond U+00FF.
std::string ToLatin1(std::u16string_view text);

class ProbeLog {
 public:
  void Open(const std::u16string& path) { OpenForWriting(m_stream, path); }
  bool IsOpen() const { return m_stream.is_open(); }

  template <typename... Args>
  void LogPrintf(std::u16string_view format, const Args&... args) {
    WriteLine(msiu::FormatText(format, args...));
  }
  void WriteLine(std::u16string_view line);

 private:
  korvex::platform::RegularFileOutput m_stream;
};

}  // namespace iis_probe
