/*
 * Turns calls on the installer session into functions that return plain values and throw MSIError
 * on failure. Property reads go through CheckExists first; the integer and list readers build on
 * the raw or formatted read, and SplitString does the cutting. Feature and component states are
 * fetched as a pair of installed and requested state, which the predicates judge without asking
 * the session again. A database view is opened into an MsiHandle and then read row by row with
 * FetchViewRecord until that returns false.
 */
#include "installer/msi_support/msi_session.h"

#include <climits>
#include <locale>

#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_string.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

// Needed before a read because the installer reports an unset property as an empty value, not as
// an error; without this test a missing mandatory property would pass as empty text.
void CheckExists(std::u16string_view name, bool mustExist) {
  if (mustExist && !IsPropertySet(name))
    ThrowMSIError(win32::E_INVALIDARG, u"Property \"%s\" does not exist", name);
}

void CheckWin32(unsigned code, std::u16string_view format, std::u16string_view name) {
  if (code != win32::ERROR_SUCCESS) ThrowMSIError(HResultFromWin32(code), format, name);
}

// wcstol in base 10 with a 32-bit long.
int ReadLong(std::u16string_view text) {
  std::size_t at = 0;
  const std::locale classic = std::locale::classic();
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(classic);
  while (at < text.size() && ctype.is(std::ctype_base::space, static_cast<wchar_t>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  long long value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    value = value * 10 + (text[at] - u'0');
    // The cap is one above INT_MAX so that a negated value can still reach INT_MIN, and it keeps
    // the 64-bit sum from overflowing however many digits follow. "-99999999999" sticks at
    // 2147483648 and becomes -2147483648; without the sign the same digits end as INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

bool IsInstalledOrSourceAbsent(int state) {
  return IsLocalOrSourceState(state) || state == session::INSTALLSTATE_SOURCEABSENT;
}

// No change is requested in these two cases, so the state after the installation is the one
// already installed.
bool ActionLeavesInstalledState(int action) {
  return action == session::INSTALLSTATE_DEFAULT || action == session::INSTALLSTATE_UNKNOWN;
}

}  // namespace

std::u16string GetProperty(std::u16string_view name, bool mustExist) {
  CheckExists(name, mustExist);
  std::u16string value;
  const HRESULT result = WcaGetProperty(name, value);
  if (result < 0) ThrowMSIError(result, u"Failed to get value for property \"%s\"", name);
  return value;
}

std::u16string GetFormattedProperty(std::u16string_view name, bool mustExist) {
  CheckExists(name, mustExist);
  std::u16string value;
  const HRESULT result = WcaGetFormattedProperty(name, value);
  if (result < 0) ThrowMSIError(result, u"Failed to get formatted value for property \"%s\"", name);
  return value;
}

std::u16string FormatString(std::u16string_view text) {
  std::u16string value;
  const HRESULT result = WcaGetFormattedString(text, value);
  if (result < 0) ThrowMSIError(result, u"Failed to format string \"%s\"", text);
  return value;
}

int GetIntProperty(std::u16string_view name, bool mustExist) {
  std::u16string_view value;
  const std::u16string raw = GetProperty(name, mustExist);
  value = raw;
  // The installer puts "#" before integers it reads from the registry, so "#12" and "12" both give
  // 12. The view points into raw, which must therefore outlive the parsing.
  if (value.starts_with(u'#')) value.remove_prefix(1);
  return ReadLong(value);
}

bool IsPropertySet(std::u16string_view name) {
  return WcaIsPropertySet(WIDE_CHAR_PAL::toUtf8(name).c_str());
}

void SetProperty(std::u16string_view name, std::u16string_view value) {
  const HRESULT result = WcaSetProperty(name, value);
  if (result < 0)
    ThrowMSIError(result, u"Failed to set property \"%s\" to value \"%s\"", name, value);
}

void SetIntProperty(std::u16string_view name, int value) {
  SetProperty(name, FormatText(u"%d", value));
}

void ClearProperty(std::u16string_view name) {
  const HRESULT result = WcaSetProperty(name, u"");
  if (result < 0) ThrowMSIError(result, u"Failed to clear property \"%s\"", name);
}

void GetPropertyList(std::u16string_view name, std::vector<std::u16string>& list, bool mustExist,
                     bool formatted, char16_t separator) {
  list.clear();
  // Formatting comes before splitting, so a separator brought in by a referenced property also
  // divides the list.
  const std::u16string value =
      formatted ? GetFormattedProperty(name, mustExist) : GetProperty(name, mustExist);
  SplitStringByChar(value, list, separator);
}

void SplitString(std::u16string_view text, std::vector<std::u16string>& list,
                 std::u16string_view separator) {
  // The list is cleared before the text is read, so the text must not be a view of one of the
  // list's own items.
  list.clear();
  // An empty separator cannot divide anything: the whole text becomes a single trimmed item.
  if (text.empty() || separator.empty()) {
    if (!text.empty()) list.push_back(WIDE_CHAR_PAL::trim(text, std::locale::classic()));
    return;
  }
  const std::locale classic = std::locale::classic();
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t found = text.find(separator, position);
    if (found == std::u16string_view::npos) {
      list.push_back(WIDE_CHAR_PAL::trim(text.substr(position), classic));
      return;
    }
    list.push_back(WIDE_CHAR_PAL::trim(text.substr(position, found - position), classic));
    position = found + separator.size();
    // The loop ends once position reaches the end, so the empty item after a final separator is
    // added here. With ";" as separator, "a; b;" gives "a", "b" and "", and ";" alone gives two
    // empty items.
    if (position == text.size()) list.emplace_back();
  }
}

void SplitStringByChar(std::u16string_view text, std::vector<std::u16string>& list,
                       char16_t separator) {
  // The view covers just the one character of the parameter, which lives until SplitString
  // returns.
  SplitString(text, list, std::u16string_view(&separator, 1));
}

std::u16string EscapeIdentifier(std::u16string_view text) {
  std::u16string escaped;
  for (char16_t c : text) {
    const bool plain = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
                       (c >= u'a' && c <= u'z') || c == u'_';
    // The dot is itself escaped, as ".2e.", so a dot in the result can only come from an escape.
    // "a-b" becomes "a.2d.b". The loop works on UTF-16 code units, so a character outside the
    // basic plane gives two escapes.
    escaped += plain ? std::u16string(1, c) : FormatText(u".%x.", c);
  }
  return escaped;
}

std::u16string EscapeTemplateText(std::u16string_view text) {
  std::u16string escaped;
  for (char16_t c : text) {
    // Each bracket or brace is wrapped separately: "a[b" becomes "a[\[]b". Characters that the
    // escape itself adds are not scanned again, because the loop reads the source text.
    if (c == u'[' || c == u']' || c == u'{' || c == u'}')
      escaped += std::u16string(u"[\\") + c + u"]";
    else
      escaped += c;
  }
  return escaped;
}

std::u16string LookupAccountBySid(std::u16string_view sid) {
  std::u16string account;
  const unsigned result = session::lookupAccountSid(sid, account);
  if (result != win32::ERROR_SUCCESS)
    ThrowMSIError(HResultFromWin32(result), u"Failed to look up the account of %s", sid);
  return account;
}

bool EvaluateCondition(std::u16string_view condition) {
  const auto result = session::evaluateCondition(WcaGetInstallHandle(), condition);
  if (result == session::ConditionResult::Error)
    ThrowMSIError(win32::E_FAIL, u"Syntax error in conditional expression: %s", condition);
  // Only a syntax error throws; a result that is neither Error nor True comes back as false.
  return result == session::ConditionResult::True;
}

bool GetMode(int runMode) { return session::getMode(WcaGetInstallHandle(), runMode); }

InstallStates GetFeatureState(std::u16string_view feature) {
  InstallStates states;
  CheckWin32(session::getFeatureState(WcaGetInstallHandle(), feature, states.installed,
                                      states.action),
             u"Failed to get state of feature \"%s\"", feature);
  return states;
}

InstallStates GetComponentState(std::u16string_view component) {
  InstallStates states;
  CheckWin32(session::getComponentState(WcaGetInstallHandle(), component, states.installed,
                                        states.action),
             u"Failed to get state of component \"%s\"", component);
  return states;
}

bool IsLocalOrSourceState(int state) {
  return state == session::INSTALLSTATE_LOCAL || state == session::INSTALLSTATE_SOURCE;
}

bool IsAdvertisedOrAbsentState(int state) {
  return state == session::INSTALLSTATE_ADVERTISED || state == session::INSTALLSTATE_ABSENT;
}

// Looks at the present state alone and ignores the requested action. A component whose source is
// absent still counts as installed.
bool IsInstalledState(const InstallStates& states) {
  return IsInstalledOrSourceAbsent(states.installed);
}

// A requested action decides when there is one, otherwise the present state does: local with no
// request stays installed, while local with a request for absent does not.
bool WillBeInstalled(const InstallStates& states) {
  if (ActionLeavesInstalledState(states.action)) return IsInstalledOrSourceAbsent(states.installed);
  return IsLocalOrSourceState(states.action);
}

// Not the negation of WillBeInstalled: when both the installed and the action state are unknown,
// both functions return false.
bool WillBeAbsent(const InstallStates& states) {
  if (ActionLeavesInstalledState(states.action))
    return states.installed == session::INSTALLSTATE_ABSENT;
  return IsAdvertisedOrAbsentState(states.action);
}

void OpenExecuteView(std::u16string_view query, MsiHandle& view) {
  view.Reset();
  MSIHANDLE opened = 0;
  const HRESULT result = WcaOpenExecuteView(query, opened);
  if (result < 0) ThrowMSIError(result, u"Failed to execute view query: %s", query);
  // The view takes the handle only after success, so a failed query leaves it empty instead of
  // holding the previous rows.
  view.Reset(opened);
}

bool FetchViewRecord(MSIHANDLE view, DBRecord& record) {
  MSIHANDLE fetched = 0;
  const unsigned code = session::viewFetch(view, fetched);
  if (code == win32::ERROR_NO_MORE_ITEMS) {
    // The end of the rows is a normal result; the record is emptied so that the last row cannot be
    // mistaken for a current one.
    record.Create(0);
    return false;
  }
  if (code != win32::ERROR_SUCCESS)
    ThrowMSIError(HResultFromWin32(code), u"Failed to fetch view record");
  const int count = session::recordGetFieldCount(fetched);
  if (count < 0) {
    // Nothing owns the fetched handle before Attach, so it has to be closed by hand before the
    // throw.
    session::closeHandle(fetched);
    ThrowMSIError(win32::E_HANDLE, u"Record handle is invalid");
  }
  // The installer's field count leaves out field 0, hence the extra one: a row of three columns is
  // attached with size 4.
  record.Attach(fetched, static_cast<unsigned>(count) + 1);
  return true;
}

void ModifyView(MSIHANDLE view, int mode, const DBRecord& record) {
  const unsigned code = session::viewModify(view, mode, record.GetHandle());
  if (code != win32::ERROR_SUCCESS)
    ThrowMSIError(HResultFromWin32(code), u"Failed to modify view with data: %s (mode %d)",
                  record.ToString(), mode);
}

// A deferred action cannot read ordinary session properties when it runs, so whatever it needs
// must already be in the data passed here.
void ScheduleDeferredCA(std::u16string_view action, std::u16string_view data) {
  const HRESULT result = WcaDoDeferredAction(action, data, 0);
  if (result < 0) ThrowMSIError(result, u"Failed to schedule deferred CA: %s", action);
}

void SetTargetPath(std::u16string_view directory, std::u16string_view path) {
  const unsigned code = session::setTargetPath(WcaGetInstallHandle(), directory, path);
  if (code != win32::ERROR_SUCCESS)
    ThrowMSIError(HResultFromWin32(code), u"Failed to set target path for \"%s\" to: %s",
                  directory, path);
}

}  // namespace msiu
