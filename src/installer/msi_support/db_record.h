// An installer record owned by its holder, with a write cursor for building
// messages and table rows field by field. Fields count from 0; a record made
// for a table insert has one field more than the table has columns, and its
// writer skips field 0 first.
#pragma once

#include <string>
#include <string_view>

#include "installer/msi_support/wca_kit.h"

namespace msiu {

// Owns one installer handle (record, view, database) and closes it.
class MsiHandle {
 public:
  MsiHandle() = default;
  explicit MsiHandle(MSIHANDLE handle) : m_handle(handle) {}
  ~MsiHandle() { Close(); }
  MsiHandle(const MsiHandle&) = delete;
  MsiHandle& operator=(const MsiHandle&) = delete;

  MSIHANDLE Get() const { return m_handle; }
  // Closes the handle held before.
  void Reset(MSIHANDLE handle = 0) {
    Close();
    m_handle = handle;
  }

 private:
  void Close();
  MSIHANDLE m_handle = 0;
};

class DBRecord {
 public:
  DBRecord() = default;
  // Fields 0 to count-1; a count of 0 throws "Invalid number of record fields".
  explicit DBRecord(unsigned count);
  virtual ~DBRecord();
  DBRecord(const DBRecord&) = delete;
  DBRecord& operator=(const DBRecord&) = delete;

  // Closes the record held, then makes one of count fields (none for 0).
  void Create(unsigned count);
  // Takes a record the installer made (a fetched row) of count fields.
  void Attach(MSIHANDLE handle, unsigned count);

  DBRecord& AppendInt(int value);
  DBRecord& AppendString(std::u16string_view value);
  // Leaves count fields null.
  DBRecord& Skip(unsigned count);

  std::u16string GetString(unsigned field) const;
  MSIHANDLE GetHandle() const { return m_handle; }
  unsigned GetFieldCount() const { return m_count; }

  // "<null record>", or {<null>, "text", ...} with [ ] { } in the installer's
  // escape form [\c], and "<err CODE>" for a field that cannot be read.
  std::u16string ToString() const;

 private:
  void Close();

  MSIHANDLE m_handle = 0;
  unsigned m_count = 0;
  unsigned m_cursor = 0;
};

}  // namespace msiu
