// The custom-action kit under the installer library: it keeps, for the
// running action, the session handle, the installer database handle (opened
// on first use, closed when the action ends), the action's log name and the
// user's cancel, and turns the session's Win32 results into HRESULTs
// (negative on failure) for the wrappers above it. State is per action
// library and process-wide, without locks: one action runs at a time.
#pragma once

#include <string>
#include <string_view>

#include "installer/msi_support/msi_error.h"
#include "platform/installer_session/installer_session.h"

namespace msiu {

using MSIHANDLE = korvex::installer_session::MSIHANDLE;

void WcaGlobalInitialize(const void* module);
void WcaGlobalFinalize();

// E_INVALIDARG for a null session handle.
HRESULT WcaInitialize(MSIHANDLE session, const char* logName);
// Closes the database handle and forgets the session; gives 1602 when the
// user cancelled during the action, else code.
unsigned WcaFinalize(unsigned code);

MSIHANDLE WcaGetInstallHandle();
// 0 when the session has no database (a deferred entry).
MSIHANDLE WcaGetDatabaseHandle();
// UTF-8, the "ANSI code page" of this system.
const std::string& WcaGetLogName();
bool WcaIsCancelled();

// The installer's answer; an IDCANCEL or 1602 answer records the cancel.
int WcaProcessMessage(int type, MSIHANDLE record);

HRESULT WcaGetProperty(std::u16string_view name, std::u16string& value);
HRESULT WcaGetFormattedProperty(std::u16string_view name, std::u16string& value);
HRESULT WcaGetFormattedString(std::u16string_view text, std::u16string& value);
bool WcaIsPropertySet(const char* name);
HRESULT WcaSetProperty(std::u16string_view name, std::u16string_view value);

HRESULT WcaOpenExecuteView(std::u16string_view query, MSIHANDLE& view);
HRESULT WcaGetRecordString(MSIHANDLE record, unsigned field, std::u16string& value);

// Sets the property named like the action to data when data is not empty,
// then has the installer queue the action; a user exit records the cancel.
HRESULT WcaDoDeferredAction(std::u16string_view action, std::u16string_view data, int cost);

}  // namespace msiu
