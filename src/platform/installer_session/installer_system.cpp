// The session's calls about the computer and the installed product: the
// product's properties, state and source list from the fixture, the
// registry file and the service table it names.
#include <locale>
#include <stdexcept>

#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_string.h"
#include "platform/installer_session/installer_session.h"
#include "platform/installer_session/session_state.h"
#include "platform/service_table.h"
#include "platform/win32_errors.h"

namespace korvex::installer_session {

namespace pal = WIDE_CHAR_PAL;
namespace platform = korvex::platform;
using namespace korvex::platform::win32;

namespace {

// Accepts only the 38-character braced form with 8-4-4-4-12 hex digits in either case. Position 0
// is the brace, so the hyphens fall at 9, 14, 19 and 24.
bool isGuid(std::u16string_view code) {
  if (code.size() != 38 || code.front() != u'{' || code.back() != u'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const char16_t c = code[i];
    const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    if (hyphen ? c != u'-' : !hex) return false;
  }
  return true;
}

// The gate the product calls pass first: a malformed code is told apart from a well-formed one
// that isn't the fixture's ProductCode. The comparison is exact, and a fixture without a
// ProductCode knows no product.
unsigned checkProduct(std::u16string_view product) {
  if (!isGuid(product)) return ERROR_INVALID_PARAMETER;
  const auto& properties = state().fixture().properties;
  const auto ours = properties.find(u"ProductCode");
  return ours != properties.end() && ours->second == product ? ERROR_SUCCESS : ERROR_UNKNOWN_PRODUCT;
}

// Refuse holds one word, compared whole. Without the setting the value is "", which matches
// neither "read" nor "write".
bool refused(std::u16string_view what) {
  return state().setting(u"SourceList", u"Refuse").value_or(u"") == what;
}

int intSetting(std::u16string_view section, std::u16string_view name, int fallback) {
  const auto value = state().setting(section, name);
  if (!value) return fallback;
  try {
    // std::stoi throws both for text without a leading number and for one out of int's range, and
    // either gives the fallback. Text after the digits is ignored, so "32 bit" reads as 32.
    return std::stoi(pal::toUtf8(*value));
  } catch (const std::exception&) {
    return fallback;
  }
}

platform::RegistryView viewOf(unsigned access) {
  // The 32-bit flag is tested first, so it wins when a caller passes both.
  if (access & KEY_WOW64_32KEY) return platform::RegistryView::k32;
  if (access & KEY_WOW64_64KEY) return platform::RegistryView::k64;
  return intSetting(u"System", u"View", 64) == 32 ? platform::RegistryView::k32 : platform::RegistryView::k64;
}

// A key the fixture's [System] RefuseKey= keeps from this process, as the
// registry refuses a user without the rights to read it.
bool refusedKey(std::u16string_view path) {
  const auto refused = state().setting(u"System", u"RefuseKey");
  // The whole path is compared without regard to case, so the setting covers that one key and not
  // the keys below it.
  return refused && pal::compareNoCase(*refused, path, std::locale::classic()) == 0;
}

// The registry file and the open key's index in it; none for a bad handle.
const platform::RegistryFile* openedKey(HKEY key, std::size_t& index) {
  // A handle that is no open key leaves index untouched, so callers must test the returned pointer
  // before using it.
  const RegistryKey* opened = state().find<RegistryKey>(key);
  if (!opened) return nullptr;
  index = opened->key;
  return state().registry();
}

}  // namespace

unsigned getProductInfo(std::u16string_view product, std::u16string_view property, std::u16string& value) {
  // Cleared before the checks, so a failed call leaves "" and not the caller's old text.
  value.clear();
  if (const unsigned check = checkProduct(product); check != ERROR_SUCCESS) return check;
  const auto found = state().setting(u"Product", property);
  if (!found) return ERROR_UNKNOWN_PROPERTY;
  value = *found;
  return ERROR_SUCCESS;
}

unsigned isProductElevated(std::u16string_view product, bool& elevated) {
  elevated = false;
  if (const unsigned check = checkProduct(product); check != ERROR_SUCCESS) return check;
  elevated = intSetting(u"Product", u"Elevated", 0) != 0;
  return ERROR_SUCCESS;
}

int queryProductState(std::u16string_view product) {
  const unsigned check = checkProduct(product);
  // Keeps the two failures of checkProduct apart, since this call answers with an install state
  // and not with a Win32 code.
  if (check == ERROR_INVALID_PARAMETER) return INSTALLSTATE_INVALIDARG;
  if (check != ERROR_SUCCESS) return INSTALLSTATE_UNKNOWN;
  return intSetting(u"Product", u"State", INSTALLSTATE_DEFAULT);
}

unsigned sourceListGetInfo(std::u16string_view product, int /*context*/, unsigned /*options*/,
                           std::u16string_view property, std::u16string& value) {
  value.clear();
  if (const unsigned check = checkProduct(product); check != ERROR_SUCCESS) return check;
  if (refused(u"read")) return ERROR_ACCESS_DENIED;
  // A property the fixture doesn't list is no error here, unlike in getProductInfo: it reads as ""
  // with ERROR_SUCCESS.
  value = state().setting(u"SourceList", property).value_or(u"");
  return ERROR_SUCCESS;
}

unsigned sourceListSetInfo(std::u16string_view product, int /*context*/, unsigned /*options*/,
                           std::u16string_view property, std::u16string_view value) {
  if (const unsigned check = checkProduct(product); check != ERROR_SUCCESS) return check;
  // Refuse=read blocks writing too, while Refuse=write still lets sourceListGetInfo answer.
  if (refused(u"read") || refused(u"write")) return ERROR_ACCESS_DENIED;
  // Changes the fixture held in memory; nothing is written back to its file here.
  state().fixture().settings[u"SourceList"][std::u16string(property)] = value;
  state().log("Source list: " + pal::toUtf8(property) + " = " + pal::toUtf8(value));
  return ERROR_SUCCESS;
}

unsigned regOpenKey(HKEY root, std::u16string_view subkey, unsigned access, HKEY& key) {
  key = 0;
  // The performance root is its own handle: it needs no registry file, and no entry is added to
  // the session for it.
  if (root == HKEY_PERFORMANCE_DATA) {
    key = HKEY_PERFORMANCE_DATA;
    return ERROR_SUCCESS;
  }
  const RegistryKey* parent = state().find<RegistryKey>(root);
  if (root != HKEY_LOCAL_MACHINE && !parent) return ERROR_INVALID_HANDLE;
  const platform::RegistryFile* file = nullptr;
  // A registry file that fails to read returns its own code, while a fixture that names none
  // leaves file null and ends as a key not found.
  if (const unsigned code = state().readRegistry(file); code != ERROR_SUCCESS) return code;
  if (!file) return ERROR_FILE_NOT_FOUND;
  // Below an open key the path is the file's own, already in its view.
  const auto found = parent ? file->openKey(file->keyPath(parent->key) + u"\\" + std::u16string(subkey),
                                            platform::RegistryView::k64)
                            : file->openKey(subkey, viewOf(access));
  if (!found) return ERROR_FILE_NOT_FOUND;
  // Checked on the path of the key that was found, after any view has been applied. A key that
  // doesn't exist is therefore ERROR_FILE_NOT_FOUND even if RefuseKey= names it.
  if (refusedKey(file->keyPath(*found))) return ERROR_ACCESS_DENIED;
  // The session stores the key's index in the file, and the caller gets a handle to release with
  // regCloseKey.
  key = state().add(RegistryKey{*found});
  return ERROR_SUCCESS;
}

unsigned regGetValue(HKEY key, std::u16string_view name, std::uint32_t allowedTypes,
                     std::uint32_t& type, std::uint8_t* data, std::uint32_t& size) {
  std::size_t index = 0;
  const platform::RegistryFile* file = openedKey(key, index);
  if (!file) return ERROR_INVALID_HANDLE;
  return file->getValue(index, name, allowedTypes, type, data, size);
}

unsigned regQueryValue(HKEY key, std::u16string_view name, std::uint32_t& type, std::uint8_t* data,
                       std::uint32_t& size) {
  // The performance root has no RegistryKey behind it, so it must be handled before regGetValue,
  // which would answer ERROR_INVALID_HANDLE.
  if (key == HKEY_PERFORMANCE_DATA) {
    type = platform::REG_BINARY;
    return platform::queryPerformanceData(name, data, size);
  }
  return regGetValue(key, name, platform::RRF_RT_ANY, type, data, size);
}

unsigned regEnumKey(HKEY key, std::uint32_t index, std::u16string& name) {
  // Two indexes are in play: opened is the key's place in the file, index the position of the
  // wanted subkey below it.
  std::size_t opened = 0;
  const platform::RegistryFile* file = openedKey(key, opened);
  if (!file) return ERROR_INVALID_HANDLE;
  return file->enumKey(opened, index, name);
}

unsigned regEnumValue(HKEY key, std::uint32_t index, std::u16string& name) {
  std::size_t opened = 0;
  const platform::RegistryFile* file = openedKey(key, opened);
  if (!file) return ERROR_INVALID_HANDLE;
  return file->enumValue(opened, index, name);
}

unsigned regCloseKey(HKEY key) {
  // The predefined roots are not session handles, so closing them succeeds and changes nothing.
  if (key == HKEY_PERFORMANCE_DATA || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  // remove takes a bare number, so the handle is first looked up as a RegistryKey; one that isn't
  // an open key is reported and not removed.
  if (!state().find<RegistryKey>(key)) return ERROR_INVALID_HANDLE;
  state().remove(key);
  return ERROR_SUCCESS;
}

unsigned queryServiceStartType(std::u16string_view service, std::uint32_t& startType) {
  // 0 is also a real start type (boot), so only the return code tells a caller whether the value
  // means anything.
  startType = 0;
  const auto table = state().setting(u"System", u"Services");
  if (!table) return ERROR_SERVICE_DOES_NOT_EXIST;
  std::optional<platform::ServiceEntry> entry;
  // A nonzero result means the table could not be read. A readable table without the service
  // leaves entry empty, which is answered separately below.
  if (platform::findService(state().fixturePath(*table).string(), pal::toUtf8(service), entry) != 0)
    return ERROR_ACCESS_DENIED;
  if (!entry) return ERROR_SERVICE_DOES_NOT_EXIST;
  startType = entry->startType;
  return ERROR_SUCCESS;
}

}  // namespace korvex::installer_session
