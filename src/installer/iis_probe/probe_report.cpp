/*
 * Turns whatever exception is in flight into a reported message and an HRESULT.
 * ShowCurrentException sorts by type, the other methods build the text, and all of them end in
 * ShowErrorText, which does the output and hands the result back for the caller to return.
 */
#include "installer/iis_probe/probe_report.h"

#include <new>
#include <string>

#include "installer/msi_support/custom_action.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"

namespace iis_probe {

namespace win32 = korvex::platform::win32;

msiu::HRESULT ProbeReporter::ShowErrorText(std::u16string_view text, msiu::HRESULT result) {
  m_log.LogPrintf(u"ERR: %s", text);
  if (!m_quiet || !m_log.IsOpen()) m_errorOutput << "IIS Probe: " << WIDE_CHAR_PAL::toUtf8(text) << '\n';
  return result;
}

msiu::HRESULT ProbeReporter::ShowMSIError(const msiu::MSIError& error) {
  const msiu::HRESULT result = error.GetHResult();
  return ShowErrorText(
      msiu::FormatText(u"%s (0x%x: %s)", error.GetText(), result, msiu::GetHResultText(result)),
      result);
}

msiu::HRESULT ProbeReporter::ShowComError(const msiu::ComError& error) {
  return ShowErrorText(msiu::FormatText(u"%s (0x%x)", msiu::GetComErrorText(error), error.Error()),
                       error.Error());
}

msiu::HRESULT ProbeReporter::ShowCurrentException() {
  try {
    // Rethrows the exception being handled to sort it by type; with none active, this would
    // terminate the program.
    throw;
  } catch (const msiu::MSIError& error) {
    return ShowMSIError(error);
  } catch (const WIDE_CHAR_PAL::WindowsError& error) {
    // Caught ahead of the general Exception handler so that the Win32 code reaches the result
    // instead of E_FAIL.
    return ShowComError(msiu::ComError(msiu::HResultFromWin32(error.error())));
  } catch (const WIDE_CHAR_PAL::Exception& error) {
    return ShowErrorText(error.getText(), win32::E_FAIL);
  } catch (const msiu::ComError& error) {
    return ShowComError(error);
  } catch (const std::bad_alloc&) {
    return ShowComError(msiu::ComError(win32::E_OUTOFMEMORY));
  } catch (const std::u16string& text) {
    return ShowErrorText(text, win32::E_FAIL);
  } catch (...) {
    return ShowErrorText(u"Unhandled exception", win32::E_FAIL);
  }
}

}  // namespace iis_probe
