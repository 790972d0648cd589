// The wrappers through which custom actions talk to the installer session:
// properties and formatted text, conditions and run modes, feature and
// component states with the predicates the actions test, views over the
// installer database, and the scheduling of deferred actions. Each works on
// the running action's session and throws MSIError with a fixed text on
// failure; none returns an error code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/msi_support/db_record.h"

namespace msiu {

// Properties and text.
std::u16string GetProperty(std::u16string_view name, bool mustExist);
std::u16string GetFormattedProperty(std::u16string_view name, bool mustExist);
std::u16string FormatString(std::u16string_view text);
// The value without a leading "#", read as a 32-bit wcstol would: blanks,
// a sign, digits up to the first other character, 0 without any, clamped to
// the 32-bit range.
int GetIntProperty(std::u16string_view name, bool mustExist);
bool IsPropertySet(std::u16string_view name);
void SetProperty(std::u16string_view name, std::u16string_view value);
void SetIntProperty(std::u16string_view name, int value);
void ClearProperty(std::u16string_view name);
// The trimmed items of the (raw or formatted) value between separators.
void GetPropertyList(std::u16string_view name, std::vector<std::u16string>& list, bool mustExist,
                     bool formatted, char16_t separator);
// Items between separators, trimmed; text ending in the separator gives a
// last empty item; empty text gives none.
void SplitString(std::u16string_view text, std::vector<std::u16string>& list,
                 std::u16string_view separator);
void SplitStringByChar(std::u16string_view text, std::vector<std::u16string>& list,
                       char16_t separator);
// 0-9, A-Z, a-z and "_" kept; any other character as "." + its code in
// lower-case hexadecimal + ".".
std::u16string EscapeIdentifier(std::u16string_view text);
// The text with "[", "]", "{" and "}" in the template escape "[\c]", so
// that formatting it (as a logged message is) gives the text back.
std::u16string EscapeTemplateText(std::u16string_view text);

// Conditions and run modes.
bool EvaluateCondition(std::u16string_view condition);
bool GetMode(int runMode);

// Feature and component states: installed state, then action state.
struct InstallStates {
  int installed = -1;
  int action = -1;
};
InstallStates GetFeatureState(std::u16string_view feature);
InstallStates GetComponentState(std::u16string_view component);
bool IsLocalOrSourceState(int state);
bool IsAdvertisedOrAbsentState(int state);
bool IsInstalledState(const InstallStates& states);
bool WillBeInstalled(const InstallStates& states);
bool WillBeAbsent(const InstallStates& states);

// Views: the holder's old view is closed first.
void OpenExecuteView(std::u16string_view query, MsiHandle& view);
// False at the end of the rows, the record then emptied.
bool FetchViewRecord(MSIHANDLE view, DBRecord& record);
void ModifyView(MSIHANDLE view, int mode, const DBRecord& record);

// The account name this computer gives a security identifier
// ("S-1-5-32-545"); MSIError "Failed to look up the account of %s" with the
// system's code when none is known.
std::u16string LookupAccountBySid(std::u16string_view sid);

// Deferred actions and folders.
void ScheduleDeferredCA(std::u16string_view action, std::u16string_view data);
void SetTargetPath(std::u16string_view directory, std::u16string_view path);

}  // namespace msiu
