/*
 * Runs an action's body between starting and ending the kit, and turns whatever escapes it into a
 * log message and a failure code. Beginning an action sets the UI mode that LogMessage reads to
 * choose between the installer's log and a message box with a property. The reporting functions
 * are called from catch handlers and so swallow their own failures. UI checks have a gentler path:
 * their MSIErrors become properties for the dialog and the action itself succeeds.
 */
#include "installer/msi_support/custom_action.h"

#include <new>

#include "installer/msi_support/db_record.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr unsigned kMessageTypeMask = 0xFF000000u;
constexpr unsigned kMessageFlagsMask = 0x00FFFFFFu;
constexpr unsigned kIconError = 0x10;  // MB_ICONERROR
constexpr std::u16string_view kLastMessageProperty = u"TessolinLastDoActionLogMsg";

// Process-wide, read by LogMessage; keeps its value until the next action
// begins.
bool g_uiMode = false;

void CheckMessageType(int type) {
  const auto bits = static_cast<unsigned>(type);
  const unsigned kind = bits & kMessageTypeMask;
  // The comparison is unsigned, so a negative type such as -1, whose top byte is 0xFF, is refused
  // too.
  if (kind > static_cast<unsigned>(session::INSTALLMESSAGE_INFO))
    ThrowMSIError(win32::E_INVALIDARG, u"Invalid log message type");
  const bool flagsAllowed = kind != static_cast<unsigned>(session::INSTALLMESSAGE_FATALEXIT) &&
                            kind != static_cast<unsigned>(session::INSTALLMESSAGE_INFO);
  if (!flagsAllowed && (bits & kMessageFlagsMask) != 0)
    ThrowMSIError(win32::E_INVALIDARG, u"Unexpected additional message type flags");
}

// Reports run inside catch handlers at the edge of an exported C function; an exception leaving
// here would skip EndCustomAction and reach the host.
template <typename Report>
int Swallowing(const Report& report) {
  try {
    return report();
  } catch (...) {
    return 0;
  }
}

}  // namespace

void OnDllProcessAttach(const void* module) { WcaGlobalInitialize(module); }

void OnDllProcessDetach() { WcaGlobalFinalize(); }

void BeginCustomAction(MSIHANDLE session, std::u16string_view name, bool uiMode) {
  const std::string logName = WIDE_CHAR_PAL::toUtf8(name);
  const HRESULT result = WcaInitialize(session, logName.c_str());
  if (result < 0) ThrowMSIError(result, u"Call to WcaInitialize() failed");
  // Set only once the kit has started; if that fails, the error is reported in the mode of the
  // action before.
  g_uiMode = uiMode;
}

unsigned EndCustomAction(unsigned code) { return WcaFinalize(code); }

int LogMessage(int type, std::u16string_view text, bool prefix) {
  // Comes first, so a bad type throws before anything is shown or stored.
  CheckMessageType(type);
  const std::u16string name = WIDE_CHAR_PAL::fromUtf8(WcaGetLogName());
  const std::u16string message =
      prefix && !name.empty() ? name + u":  " + std::u16string(text) : std::u16string(text);
  if (g_uiMode) {
    int answer = 0;
    // An exact comparison is enough, because CheckMessageType refuses flags on a fatal exit. Other
    // types give the answer 0 in UI mode.
    if (type == session::INSTALLMESSAGE_FATALEXIT)
      answer = session::showMessageBox(message, name, kIconError);
    ClearProperty(kLastMessageProperty);
    SetProperty(kLastMessageProperty, message);
    return answer;
  }
  DBRecord record(1);
  record.AppendString(message);
  const int answer = WcaProcessMessage(type, record.GetHandle());
  if (answer == -1) ThrowMSIError(win32::E_FAIL, u"Failed to process message record");
  return answer;
}

int ReportMSIError(const MSIError& error, int type) {
  return Swallowing([&] {
    return LogFormat(type, u"%s  (0x%x)", error.GetText(), error.GetHResult());
  });
}

int ReportComError(const ComError& error, int type) {
  return Swallowing([&] {
    return LogFormat(type, u"COM/ATL exception caught: %s", GetComErrorText(error));
  });
}

int ReportErrorText(std::u16string_view text, int type) {
  return Swallowing([&] { return LogMessage(type, text, true); });
}

std::u16string GetComErrorText(const ComError& error) {
  // A description from the failing call says more than the general text for its code, so it wins.
  if (!error.Description().empty()) return error.Description();
  const HRESULT code = error.Error();
  if (const auto text = win32::messageText(code)) return WIDE_CHAR_PAL::fromUtf8(*text);
  const auto bits = static_cast<std::uint32_t>(code);
  // Codes from 0x80040201 to 0x8004FFFF are shown by their offset: 0x80040205 reads "IDispatch
  // error #5".
  if (bits >= 0x80040201u && bits <= 0x8004FFFFu)
    return FormatText(u"IDispatch error #%d", bits - 0x80040200u);
  return FormatText(u"Unknown error 0x%0lX", bits);
}

std::u16string GetHResultText(HRESULT code) { return GetComErrorText(ComError(code)); }

bool IsCancelled() { return WcaIsCancelled(); }

bool IsUiActionName(std::u16string_view name) { return name.ends_with(u"UI"); }

unsigned RunCustomAction(MSIHANDLE session, std::u16string_view name,
                         const std::function<void()>& body) {
  // Wraps the body to return 0, so both kinds of action share one catch chain.
  return RunCustomActionWithResult(session, name, [&body] {
    body();
    return kActionSucceeded;
  });
}

unsigned RunCustomActionWithResult(MSIHANDLE session, std::u16string_view name,
                                   const std::function<unsigned()>& body) {
  unsigned code = kActionSucceeded;
  const int fatal = session::INSTALLMESSAGE_FATALEXIT;
  try {
    // Inside the try, so a kit that fails to start is reported like any other error.
    BeginCustomAction(session, name, IsUiActionName(name));
    code = body();
  } catch (const MSIError& error) {
    code = kActionFailed;
    ReportMSIError(error, fatal);
  } catch (const WIDE_CHAR_PAL::WindowsError& error) {
    code = kActionFailed;
    ReportComError(ComError(HResultFromWin32(error.error())), fatal);
  } catch (const WIDE_CHAR_PAL::Exception& error) {
    code = kActionFailed;
    ReportErrorText(error.getText(), fatal);
  } catch (const ComError& error) {
    code = kActionFailed;
    ReportComError(error, fatal);
  } catch (const std::bad_alloc&) {
    code = kActionFailed;
    ReportComError(ComError(win32::E_OUTOFMEMORY), fatal);
  } catch (...) {
    code = kActionFailed;
    ReportErrorText(u"Unhandled exception", fatal);
  }
  // Reached after success and failure alike, so the kit is ended either way, and a recorded cancel
  // can still replace the code.
  return EndCustomAction(code);
}

void RunUiCheck(std::u16string_view flagProperty, const std::function<void()>& check) {
  // Cleared first, so a flag left by an earlier try does not outlive a check that now passes.
  ClearProperty(flagProperty);
  try {
    check();
  } catch (const MSIError& error) {
    ReportUiCheckFailure(flagProperty, error.GetText());
  }
}

// Does not clear the flag on success, so an action that calls it directly, as CheckFeatureStatesUI
// does, must clear the flag before its check.
void ReportUiCheckFailure(std::u16string_view flagProperty, std::u16string_view text) {
  SetIntProperty(flagProperty, 1);
  SetProperty(u"_NotifyUserDlgText", text);
}

}  // namespace msiu
