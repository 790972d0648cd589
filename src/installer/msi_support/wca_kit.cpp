/*
 * Holds one process-wide record of the running action and passes its session handle to the
 * installer calls made here. WcaInitialize must come first, since the property, formatting,
 * message and view calls take the session from that record, and WcaFinalize comes last. Views
 * reach the database through WcaGetDatabaseHandle, which opens it on demand. A user's cancel
 * noticed while sending a message or queuing an action stays in the record until WcaFinalize turns
 * it into the action's exit code.
 */
#include "installer/msi_support/wca_kit.h"

#include "pal/pal_code_cvt_utf8.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

struct KitState {
  const void* module = nullptr;
  MSIHANDLE session = 0;
  // 0 means not opened yet, which is what makes WcaGetDatabaseHandle open it.
  MSIHANDLE database = 0;
  std::string logName;
  bool cancelled = false;
};

// Never destroyed: a library that stays loaded until the process ends has
// its static objects destroyed before its unload hook, which still resets
// the kit.
KitState& kit() {
  static KitState* const state = new KitState();
  return *state;
}

HRESULT fromWin32(unsigned code) { return HResultFromWin32(code); }

}  // namespace

void WcaGlobalInitialize(const void* module) { kit().module = module; }

// Overwrites the record without closing any handle, so WcaFinalize has to have released the
// database before this runs.
void WcaGlobalFinalize() { kit() = KitState(); }

HRESULT WcaInitialize(MSIHANDLE session, const char* logName) {
  // Checked before anything is stored, so a refused call leaves the previous state as it was.
  if (session == 0) return win32::E_INVALIDARG;
  kit().session = session;
  // A database handle belongs to one session, so the new session starts without one. The old value
  // is dropped, not closed: closing is WcaFinalize's part.
  kit().database = 0;
  kit().logName = logName ? logName : "";
  kit().cancelled = false;
  return win32::S_OK;
}

unsigned WcaFinalize(unsigned code) {
  session::closeHandle(kit().database);
  kit().database = 0;
  kit().session = 0;
  // A cancel replaces whatever code was passed, success included. The flag is not cleared here, so
  // WcaIsCancelled keeps its answer until the next WcaInitialize or WcaGlobalFinalize.
  return kit().cancelled ? win32::ERROR_INSTALL_USEREXIT : code;
}

MSIHANDLE WcaGetInstallHandle() { return kit().session; }

MSIHANDLE WcaGetDatabaseHandle() {
  // A failed open leaves 0 in the record, so the next call tries again instead of remembering the
  // failure.
  if (kit().database == 0) kit().database = session::getActiveDatabase(kit().session);
  return kit().database;
}

const std::string& WcaGetLogName() { return kit().logName; }

bool WcaIsCancelled() { return kit().cancelled; }

int WcaProcessMessage(int type, MSIHANDLE record) {
  const int answer = session::processMessage(kit().session, type, record);
  if (answer == session::IDCANCEL || answer == static_cast<int>(win32::ERROR_INSTALL_USEREXIT))
    kit().cancelled = true;
  return answer;
}

HRESULT WcaGetProperty(std::u16string_view name, std::u16string& value) {
  return fromWin32(session::getProperty(kit().session, name, value));
}

// Field 0 of a record is its format template, so a record with no data fields is enough to have
// the installer resolve the references in text. The record is closed whether or not the formatting
// worked.
HRESULT WcaGetFormattedString(std::u16string_view text, std::u16string& value) {
  const MSIHANDLE record = session::createRecord(0);
  if (record == 0) return win32::E_OUTOFMEMORY;
  unsigned code = session::recordSetString(record, 0, text);
  if (code == win32::ERROR_SUCCESS) code = session::formatRecord(kit().session, record, value);
  session::closeHandle(record);
  return fromWin32(code);
}

HRESULT WcaGetFormattedProperty(std::u16string_view name, std::u16string& value) {
  std::u16string raw;
  const HRESULT result = WcaGetProperty(name, raw);
  if (result < 0) return result;
  return WcaGetFormattedString(raw, value);
}

bool WcaIsPropertySet(const char* name) {
  std::u16string value;
  const HRESULT result = WcaGetProperty(WIDE_CHAR_PAL::fromUtf8(name ? name : ""), value);
  // A property that cannot be read counts as not set, the same as an empty one.
  return result >= 0 && !value.empty();
}

HRESULT WcaSetProperty(std::u16string_view name, std::u16string_view value) {
  return fromWin32(session::setProperty(kit().session, name, value));
}

// Gives an executed view, ready for fetching, which the caller must close. On failure view keeps
// its old value and the handle opened here is closed.
HRESULT WcaOpenExecuteView(std::u16string_view query, MSIHANDLE& view) {
  const MSIHANDLE database = WcaGetDatabaseHandle();
  if (database == 0) return win32::E_HANDLE;
  MSIHANDLE opened = 0;
  unsigned code = session::databaseOpenView(database, query, opened);
  if (code == win32::ERROR_SUCCESS) code = session::viewExecute(opened, 0);
  if (code != win32::ERROR_SUCCESS) {
    session::closeHandle(opened);
    return fromWin32(code);
  }
  view = opened;
  return win32::S_OK;
}

HRESULT WcaGetRecordString(MSIHANDLE record, unsigned field, std::u16string& value) {
  return fromWin32(session::recordGetString(record, field, value));
}

HRESULT WcaDoDeferredAction(std::u16string_view action, std::u16string_view data, int /*cost*/) {
  // With empty data the property is left alone, so a value it already holds stays in place for the
  // action.
  if (!data.empty()) {
    const HRESULT set = WcaSetProperty(action, data);
    if (set < 0) return set;
  }
  const unsigned code = session::doAction(kit().session, action);
  // Recorded here as well as returned as a failure, so WcaFinalize still reports the cancel if the
  // caller ignores the result.
  if (code == win32::ERROR_INSTALL_USEREXIT) kit().cancelled = true;
  return fromWin32(code);
}

}  // namespace msiu
