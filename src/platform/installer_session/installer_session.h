// The installer session as custom actions see it. Linux has no installer
// service, so this library stands in for the one the installer libraries were
// written against: properties, formatted text, conditions, run modes,
// feature and component states, the installer database's tables through
// views and records, messages and message boxes, and the deferred
// installation script. It is a shared library so that one process holds one
// session: the host that runs actions and every action library it loads see
// the same state.
//
// Calls answer with Win32 codes (ERROR_SUCCESS, ERROR_NO_MORE_ITEMS,
// ERROR_BAD_QUERY_SYNTAX, ...) and never throw; texts are UTF-16. Handles are
// 32-bit numbers, 0 for none; every handle a call gives out (database, view,
// record) is the caller's to close. One action runs at a time: nothing here
// locks. The host side (loading a fixture, running the script) is
// session_host.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#define KORVEX_SESSION_API __attribute__((visibility("default")))

namespace korvex::installer_session {

using MSIHANDLE = std::uint32_t;

// Run modes asked of getMode.
inline constexpr int MSIRUNMODE_SCHEDULED = 16;
inline constexpr int MSIRUNMODE_ROLLBACK = 17;
inline constexpr int MSIRUNMODE_COMMIT = 18;

// Message types: the type sits in the top byte, message-box flags below it.
inline constexpr int INSTALLMESSAGE_FATALEXIT = 0;
inline constexpr int INSTALLMESSAGE_ERROR = 0x01000000;
inline constexpr int INSTALLMESSAGE_WARNING = 0x02000000;
inline constexpr int INSTALLMESSAGE_USER = 0x03000000;
inline constexpr int INSTALLMESSAGE_INFO = 0x04000000;

// Message-box answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Install states.
inline constexpr int INSTALLSTATE_SOURCEABSENT = -4;
inline constexpr int INSTALLSTATE_UNKNOWN = -1;
inline constexpr int INSTALLSTATE_ADVERTISED = 1;
inline constexpr int INSTALLSTATE_ABSENT = 2;
inline constexpr int INSTALLSTATE_LOCAL = 3;
inline constexpr int INSTALLSTATE_SOURCE = 4;
inline constexpr int INSTALLSTATE_DEFAULT = 5;

// View modify modes served here.
inline constexpr int MSIMODIFY_INSERT = 1;
inline constexpr int MSIMODIFY_INSERT_TEMPORARY = 7;

// A record field that holds no integer.
inline constexpr int MSI_NULL_INTEGER = static_cast<int>(0x80000000u);

// Custom-action type bits that place an action in the installation script.
inline constexpr std::uint32_t kTypeInScript = 0x400;
inline constexpr std::uint32_t kTypeRollback = 0x100;
inline constexpr std::uint32_t kTypeCommit = 0x200;

enum class ConditionResult { False = 0, True = 1, None = 2, Error = 3 };

// Properties. An undefined property reads as "". During a deferred script
// entry only CustomActionData, ProductCode and UserSID can be read, and
// setting a property fails (ERROR_FUNCTION_FAILED).
KORVEX_SESSION_API unsigned getProperty(MSIHANDLE session, std::u16string_view name,
                                        std::u16string& value);
KORVEX_SESSION_API unsigned setProperty(MSIHANDLE session, std::u16string_view name,
                                        std::u16string_view value);

// Formats field 0 of the record as a template (docs/formats/installer-session.md):
// [Property], [[Property]], [#file], [$component], [%ENVIRONMENT], [\c], [~]
// and [n] for field n of the record.
KORVEX_SESSION_API unsigned formatRecord(MSIHANDLE session, MSIHANDLE record,
                                         std::u16string& text);

// None for an empty condition, Error for a syntax error.
KORVEX_SESSION_API ConditionResult evaluateCondition(MSIHANDLE session,
                                                     std::u16string_view condition);

// True for MSIRUNMODE_SCHEDULED, _ROLLBACK or _COMMIT while a script entry of
// that kind runs; false for every other mode.
KORVEX_SESSION_API bool getMode(MSIHANDLE session, int runMode);

KORVEX_SESSION_API unsigned getFeatureState(MSIHANDLE session, std::u16string_view feature,
                                            int& installed, int& action);
KORVEX_SESSION_API unsigned getComponentState(MSIHANDLE session, std::u16string_view component,
                                              int& installed, int& action);

// Sets a Directory-table folder's path: the property named by the folder
// takes it. A relative path, or one that runs through a file, is refused
// (ERROR_DIRECTORY).
KORVEX_SESSION_API unsigned setTargetPath(MSIHANDLE session, std::u16string_view folder,
                                          std::u16string_view path);

// Runs an action of the CustomAction table. One of the script's types is
// queued with the current value of the property named like it as its
// CustomActionData. A dialog of the fixture's [DialogResults] is shown (logged)
// and gives its scripted result. An immediate action is not run from here
// (ERROR_FUNCTION_NOT_CALLED), nor is an unknown one.
KORVEX_SESSION_API unsigned doAction(MSIHANDLE session, std::u16string_view action);

// Sends a message: field 0 is formatted and logged; a fatal exit, error,
// warning or user message is a message box answered from the fixture's
// answers for the running action (IDOK when none is left). Gives the answer,
// 0 for messages without a box, -1 for a bad record.
KORVEX_SESSION_API int processMessage(MSIHANDLE session, int type, MSIHANDLE record);

// A message box with the caption; logged and answered as above.
KORVEX_SESSION_API int showMessageBox(std::u16string_view text, std::u16string_view caption,
                                      unsigned flags);

// A file's version as the installer reads it: the version the fixture's
// [Files] gives the file at that path (compared after removing "." and ".."
// parts), else ERROR_FILE_INVALID.
KORVEX_SESSION_API unsigned getFileVersion(std::u16string_view path, std::u16string& version);

// A folder dialog with the title: logged, and answered with the running
// action's next folder of the fixture's [Folders]. False when the answer is
// a cancel or none is left.
KORVEX_SESSION_API bool browseForFolder(std::u16string_view title, std::u16string& folder);

// The running action's next dialog-script line of the fixture's [Dialogs],
// logged; false when none is left.
KORVEX_SESSION_API bool nextDialogEvent(std::u16string& line);
// Logs a note on the dialog script (a line the dialog could not follow).
KORVEX_SESSION_API void noteDialogScript(std::u16string_view note);

// The account name of a security identifier ("S-1-5-32-545"), as this
// computer names it: the fixture's [Accounts] entry of that key, else
// ERROR_NONE_MAPPED.
KORVEX_SESSION_API unsigned lookupAccountSid(std::u16string_view sid, std::u16string& account);

// The user's answer when a program asks to run elevated: the Win32 code the
// fixture's [Elevation] Consent= gives (ERROR_CANCELLED, 1223, for a
// refusal), else 0 (granted).
KORVEX_SESSION_API unsigned elevationConsent();

// The installer database: 0 during a deferred script entry.
KORVEX_SESSION_API MSIHANDLE getActiveDatabase(MSIHANDLE session);

// Views over one table (the query language is in
// docs/formats/installer-session.md). A bad query, table or column is
// ERROR_BAD_QUERY_SYNTAX; fetching past the last row ERROR_NO_MORE_ITEMS.
KORVEX_SESSION_API unsigned databaseOpenView(MSIHANDLE database, std::u16string_view query,
                                             MSIHANDLE& view);
KORVEX_SESSION_API unsigned viewExecute(MSIHANDLE view, MSIHANDLE parameters);
KORVEX_SESSION_API unsigned viewFetch(MSIHANDLE view, MSIHANDLE& record);
// Inserts the record's fields 1.. as the view's columns, MSIMODIFY_INSERT or
// MSIMODIFY_INSERT_TEMPORARY; a row with the same key is ERROR_FUNCTION_FAILED.
KORVEX_SESSION_API unsigned viewModify(MSIHANDLE view, int mode, MSIHANDLE record);

// Records: fields 0 to count. An empty string makes a field null.
KORVEX_SESSION_API MSIHANDLE createRecord(unsigned count);
KORVEX_SESSION_API unsigned recordSetString(MSIHANDLE record, unsigned field,
                                            std::u16string_view value);
KORVEX_SESSION_API unsigned recordSetInteger(MSIHANDLE record, unsigned field, int value);
KORVEX_SESSION_API unsigned recordGetString(MSIHANDLE record, unsigned field,
                                            std::u16string& value);
KORVEX_SESSION_API int recordGetInteger(MSIHANDLE record, unsigned field);
KORVEX_SESSION_API bool recordIsNull(MSIHANDLE record, unsigned field);
// The highest field number; -1 for a bad handle.
KORVEX_SESSION_API int recordGetFieldCount(MSIHANDLE record);

// Reads a stream field of a fetched record (the Data column of the Binary
// table: the bytes of the file its cell names, as a template relative to
// the fixture's folder) from where the last read ended: size is the room on
// entry and the bytes read on return, 0 at the end.
KORVEX_SESSION_API unsigned recordReadStream(MSIHANDLE record, unsigned field, char* buffer,
                                             std::uint32_t& size);

KORVEX_SESSION_API unsigned closeHandle(MSIHANDLE handle);

// Feature requests: sets the feature's action state; ERROR_UNKNOWN_FEATURE
// for one the fixture does not have.
KORVEX_SESSION_API unsigned setFeatureState(MSIHANDLE session, std::u16string_view feature,
                                            int state);

// The installed product, as the fixture's [Product] describes the product
// named by its ProductCode property (docs/formats/installer-session.md).
// Another code is ERROR_UNKNOWN_PRODUCT; a code not in the braced GUID form
// ERROR_INVALID_PARAMETER.
KORVEX_SESSION_API unsigned getProductInfo(std::u16string_view product,
                                           std::u16string_view property, std::u16string& value);
KORVEX_SESSION_API unsigned isProductElevated(std::u16string_view product, bool& elevated);
// The product's install state; INSTALLSTATE_UNKNOWN for another product,
// INSTALLSTATE_INVALIDARG for a code that is no GUID.
inline constexpr int INSTALLSTATE_INVALIDARG = -2;
KORVEX_SESSION_API int queryProductState(std::u16string_view product);
// The product's source list ([SourceList]); a refusal the fixture scripts is
// ERROR_ACCESS_DENIED.
KORVEX_SESSION_API unsigned sourceListGetInfo(std::u16string_view product, int context,
                                              unsigned options, std::u16string_view property,
                                              std::u16string& value);
KORVEX_SESSION_API unsigned sourceListSetInfo(std::u16string_view product, int context,
                                              unsigned options, std::u16string_view property,
                                              std::u16string_view value);

// The registry (docs/formats/registry-file.md): HKEY_LOCAL_MACHINE from the
// file the fixture's [System] names, HKEY_PERFORMANCE_DATA from the running
// processes. Without a view flag a key opens in the process's view, 64-bit
// unless [System] says View=32. Codes as platform/registry_file.h; a
// fixture without a registry file has no keys (ERROR_FILE_NOT_FOUND).
using HKEY = std::uint32_t;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr unsigned KEY_WOW64_64KEY = 0x100;
inline constexpr unsigned KEY_WOW64_32KEY = 0x200;
KORVEX_SESSION_API unsigned regOpenKey(HKEY root, std::u16string_view subkey, unsigned access,
                                       HKEY& key);
// RegGetValue: allowedTypes as RRF_RT_ flags.
KORVEX_SESSION_API unsigned regGetValue(HKEY key, std::u16string_view name,
                                        std::uint32_t allowedTypes, std::uint32_t& type,
                                        std::uint8_t* data, std::uint32_t& size);
// RegQueryValueEx: any type; the only value of HKEY_PERFORMANCE_DATA is "230".
KORVEX_SESSION_API unsigned regQueryValue(HKEY key, std::u16string_view name, std::uint32_t& type,
                                          std::uint8_t* data, std::uint32_t& size);
KORVEX_SESSION_API unsigned regEnumKey(HKEY key, std::uint32_t index, std::u16string& name);
KORVEX_SESSION_API unsigned regEnumValue(HKEY key, std::uint32_t index, std::u16string& name);
KORVEX_SESSION_API unsigned regCloseKey(HKEY key);

// The program that opens a file type or class (".pl", "Perl") with a verb,
// as AssocQueryString's executable: the command of
// HKLM\SOFTWARE\Classes\ASSOC\shell\VERB\command, else that of the class
// ASSOC's default value names; its first item, quoted or up to a blank.
// Without one in the registry, ".pl" and "Perl" open with the perl on PATH,
// as a Perl script runs here. ERROR_NO_ASSOCIATION when there is none.
KORVEX_SESSION_API unsigned assocQueryExecutable(std::u16string_view association,
                                                 std::u16string_view verb,
                                                 std::u16string& executable);

// A service's start type (0 boot .. 4 disabled) from the service table the
// fixture's [System] names: ERROR_SERVICE_DOES_NOT_EXIST for one it does not
// list (or without a table), ERROR_ACCESS_DENIED when the table cannot be
// read.
KORVEX_SESSION_API unsigned queryServiceStartType(std::u16string_view service,
                                                  std::uint32_t& startType);

}  // namespace korvex::installer_session
