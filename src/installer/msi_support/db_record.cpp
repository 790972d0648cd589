/*
 * Creates, fills and reads installer records through the session's handle functions, turning their
 * error codes into MSIError. A record is first created or attached, then filled by chained appends
 * that write at the cursor and move it on. Closing resets handle, count and cursor together, so an
 * object used again starts at field 0.
 */
#include "installer/msi_support/db_record.h"

#include <utility>

#include "installer/msi_support/msi_session.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

void MsiHandle::Close() {
  // The member is zeroed before the handle is closed, so a second Close passes 0 instead of
  // closing the same handle twice.
  session::closeHandle(std::exchange(m_handle, 0));
}

DBRecord::DBRecord(unsigned count) {
  if (count == 0) ThrowMSIError(win32::E_INVALIDARG, u"Invalid number of record fields");
  Create(count);
}

DBRecord::~DBRecord() { Close(); }

void DBRecord::Close() {
  session::closeHandle(std::exchange(m_handle, 0));
  m_count = 0;
  m_cursor = 0;
}

void DBRecord::Create(unsigned count) {
  Close();
  if (count == 0) return;
  // The session counts fields after field 0, so a count of 3 asks for 2 and gives fields 0 to 2. A
  // count of 0 has returned above, since the unsigned subtraction would wrap.
  m_handle = session::createRecord(count - 1);
  if (m_handle == 0) ThrowMSIError(win32::E_OUTOFMEMORY, u"Unable to create record");
  m_count = count;
}

void DBRecord::Attach(MSIHANDLE handle, unsigned count) {
  // The handle passed in must not be the one already held, because that one is closed before the
  // new one is stored.
  Close();
  m_handle = handle;
  m_count = count;
}

DBRecord& DBRecord::AppendInt(int value) {
  const unsigned code = session::recordSetInteger(m_handle, m_cursor, value);
  if (code != win32::ERROR_SUCCESS)
    ThrowMSIError(HResultFromWin32(code), u"Failed to set record field %u to %d", m_cursor, value);
  // The cursor moves only after a successful write, so the error above names the field that
  // failed.
  ++m_cursor;
  return *this;
}

DBRecord& DBRecord::AppendString(std::u16string_view value) {
  const unsigned code = session::recordSetString(m_handle, m_cursor, value);
  if (code != win32::ERROR_SUCCESS)
    ThrowMSIError(HResultFromWin32(code), u"Failed to set record field %u to \"%s\"", m_cursor,
                  value);
  ++m_cursor;
  return *this;
}

DBRecord& DBRecord::Skip(unsigned count) {
  m_cursor += count;
  return *this;
}

std::u16string DBRecord::GetString(unsigned field) const {
  std::u16string value;
  const HRESULT result = WcaGetRecordString(m_handle, field, value);
  if (result < 0) ThrowMSIError(result, u"Failed to get string value from field %u", field);
  return value;
}

std::u16string DBRecord::ToString() const {
  if (m_handle == 0) return u"<null record>";
  std::u16string text = u"{";
  for (unsigned field = 0; field < m_count; ++field) {
    if (field > 0) text += u", ";
    // Asked before the text is read, so that a null field shows as <null> and an empty one as "".
    if (session::recordIsNull(m_handle, field)) {
      text += u"<null>";
      continue;
    }
    std::u16string value;
    try {
      value = GetString(field);
    } catch (const MSIError& error) {
      // The error takes the field's place in the text, and the remaining fields are still written.
      text += FormatText(u"<err %x>", error.GetHResult());
      continue;
    }
    text += u'"' + EscapeTemplateText(value) + u'"';
  }
  return text + u"}";
}

}  // namespace msiu
