// The frame every custom action runs in: the kit is started on the session
// the installer gives, the body runs, every exception that escapes it becomes
// a message in the installer log (in UI mode, a message box and a property),
// and the installer gets 0, 1603 (failure) or 1602 (the user cancelled).
// Exports are written with MSIU_CUSTOM_ACTION (ca_library.h); the pieces are
// public for hosts and tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "installer/msi_support/com_error.h"
#include "installer/msi_support/wca_kit.h"

namespace msiu {

inline constexpr unsigned kActionSucceeded = 0;
inline constexpr unsigned kActionFailed = 1603;     // ERROR_INSTALL_FAILURE
inline constexpr unsigned kActionCancelled = 1602;  // ERROR_INSTALL_USEREXIT

// Library load and unload.
void OnDllProcessAttach(const void* module);
void OnDllProcessDetach();

// Starts the kit for the action; throws MSIError "Call to WcaInitialize()
// failed" with the kit's result.
void BeginCustomAction(MSIHANDLE session, std::u16string_view name, bool uiMode);
// Ends the kit; 1602 when a cancel was recorded during the action, else code.
unsigned EndCustomAction(unsigned code);

// Type: the message type in the top byte (0 to 0x04000000), message-box
// flags below it for errors, warnings and user messages only. With the
// prefix the action's name and ":  " come first. Sequence mode sends it to
// the installer, which formats it as a template; UI mode shows a fatal exit
// in a message box and keeps every message in TessolinLastDoActionLogMsg.
int LogMessage(int type, std::u16string_view text, bool prefix);

template <typename... Args>
int LogFormat(int type, std::u16string_view format, const Args&... args) {
  return LogMessage(type, FormatText(format, args...), true);
}
// An information message with the prefix, the form most actions log their
// steps in.
template <typename... Args>
void LogInfo(std::u16string_view format, const Args&... args) {
  LogFormat(korvex::installer_session::INSTALLMESSAGE_INFO, format, args...);
}
template <typename... Args>
int LogFormatNoPrefix(int type, std::u16string_view format, const Args&... args) {
  return LogMessage(type, FormatText(format, args...), false);
}

// Each logs with the prefix and gives the installer's answer, or 0 when
// reporting failed: they never throw.
int ReportMSIError(const MSIError& error, int type);
int ReportComError(const ComError& error, int type);
int ReportErrorText(std::u16string_view text, int type);

// The error's description when it has one, else our text for its code,
// else "IDispatch error #N" or "Unknown error 0xCODE".
std::u16string GetComErrorText(const ComError& error);
std::u16string GetHResultText(HRESULT code);

bool IsCancelled();

// Exports whose names end in UI run in UI mode.
bool IsUiActionName(std::u16string_view name);

// The whole frame around body: begin, the catch chain, end.
unsigned RunCustomAction(MSIHANDLE session, std::u16string_view name,
                         const std::function<void()>& body);
// The same for a body that gives the action's result itself (a dialog's
// answer, a code of its own).
unsigned RunCustomActionWithResult(MSIHANDLE session, std::u16string_view name,
                                   const std::function<unsigned()>& body);

// The check of a UI action: clears the flag property (_Invalid...), runs the
// check, and on MSIError sets the flag to 1 and _NotifyUserDlgText to the
// error's text instead of failing.
void RunUiCheck(std::u16string_view flagProperty, const std::function<void()>& check);
// A failed check found without an exception, reported the same way.
void ReportUiCheckFailure(std::u16string_view flagProperty, std::u16string_view text);

}  // namespace msiu
