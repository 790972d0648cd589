/*
 * Opens output files with errors turned into MSIError, and writes log lines as single-byte text,
 * flushing each one so that it does not wait in the stream's buffer.
 */
#include "installer/iis_probe/probe_log.h"

#include <cerrno>

#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/regular_file.h"

namespace iis_probe {

namespace win32 = korvex::platform::win32;

void OpenForWriting(korvex::platform::RegularFileOutput& stream, const std::u16string& path) {
  // Cleared so that an older error is not taken for the reason this open failed.
  errno = 0;
  stream.open(WIDE_CHAR_PAL::toUtf8(path), std::ios::binary | std::ios::out | std::ios::trunc);
  if (stream.is_open()) return;
  const int error = errno;
  const msiu::HRESULT code =
      error != 0 ? msiu::HResultFromWin32(win32::win32FromErrno(error)) : win32::E_FAIL;
  msiu::ThrowMSIError(code, u"Failed to open file for writing: %s", path);
}

std::string ToLatin1(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A surrogate pair is one character, and one "?".
    const bool pairStart = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                           text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    // Skips the second half: U+1F600 is two units but adds one "?", while an unpaired surrogate
    // adds its own.
    if (pairStart) ++i;
    bytes += unit <= 0xFF ? static_cast<char>(unit) : '?';
  }
  return bytes;
}

void ProbeLog::WriteLine(std::u16string_view line) {
  if (!m_stream.good()) return;
  m_stream << ToLatin1(line) << '\n';
  m_stream.flush();
}

}  // namespace iis_probe
