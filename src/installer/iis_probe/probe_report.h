// How iis_probe reports a failure: one "ERR: " line in the log and, unless
// quiet, the same text on standard error (where the Windows tool showed a
// message box captioned "IIS Probe"), and the HRESULT the run ends with.
// Quiet or not, a failure with no log open goes to standard error: the
// reason must land somewhere.
#pragma once

#include <ostream>
#include <string_view>

#include "installer/iis_probe/probe_log.h"
#include "installer/msi_support/com_error.h"

namespace iis_probe {

class ProbeReporter {
 public:
  // quiet is read at each report: the command line sets it while it is read.
  ProbeReporter(ProbeLog& log, const bool& quiet, std::ostream& errorOutput)
      : m_log(log), m_quiet(quiet), m_errorOutput(errorOutput) {}

  msiu::HRESULT ShowErrorText(std::u16string_view text, msiu::HRESULT result);
  // The text, then " (0x" HRESULT ": " its system text ")".
  msiu::HRESULT ShowMSIError(const msiu::MSIError& error);
  // The error's text, then " (0x" HRESULT ")".
  msiu::HRESULT ShowComError(const msiu::ComError& error);

  // Reports the exception being handled; call only inside a catch block.
  // MSIError and ComError give their HRESULT, WindowsError the HRESULT of
  // its Win32 code, bad_alloc E_OUTOFMEMORY; the portability layer's other
  // exceptions (IniFileError among them), a thrown UTF-16 text and anything
  // else give E_FAIL, the last with "Unhandled exception".
  msiu::HRESULT ShowCurrentException();

 private:
  ProbeLog& m_log;
  const bool& m_quiet;
  std::ostream& m_errorOutput;
};

}  // namespace iis_probe
