/*
 * Runs other installer actions, requests feature states and collects feature names into sets, all
 * on the session of the running custom action. GetFeaturesToRemove picks one of two sources, the
 * Feature table or the REMOVE list, and GetPropertySet turns such a list into a set.
 */
#include "installer/msi_support/installer_actions.h"

#include <vector>

#include "installer/msi_support/msi_session.h"
#include "pal/pal_string.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

unsigned DoAction(std::u16string_view action) {
  const unsigned result = session::doAction(WcaGetInstallHandle(), action);
  switch (result) {
    case win32::ERROR_SUCCESS:
    case win32::ERROR_MORE_DATA:
    case win32::ERROR_INSTALL_USEREXIT:
    case win32::ERROR_INSTALL_FAILURE:
    case win32::ERROR_INSTALL_SUSPEND:
      return result;
    default:
      ThrowMSIError(HResultFromWin32(result), u"Calling action \"%s\" failed", action);
  }
}

void SetFeatureState(std::u16string_view feature, int state) {
  const unsigned result = session::setFeatureState(WcaGetInstallHandle(), feature, state);
  if (result != win32::ERROR_SUCCESS) {
    ThrowMSIError(HResultFromWin32(result), u"Failed to set state of feature \"%s\" to %d", feature,
                  state);
  }
}

FeatureSet GetAllFeatures() {
  constexpr std::u16string_view kQuery = u"SELECT `Feature` FROM `Feature`";
  FeatureSet features;
  MsiHandle view;
  OpenExecuteView(kQuery, view);
  DBRecord row;
  while (FetchViewRecord(view.Get(), row)) features.insert(row.GetString(1));
  return features;
}

FeatureSet GetFeaturesToRemove() {
  const std::u16string remove = GetProperty(u"REMOVE", false);
  // ALL counts only as the whole value: "all" gives the full table, while "A,ALL" is split like
  // any list and yields the names A and ALL.
  if (WIDE_CHAR_PAL::compareNoCase(remove, u"ALL", std::locale()) == 0) return GetAllFeatures();
  FeatureSet features;
  GetPropertySet(u"REMOVE", features, false, false, u',');
  return features;
}

void GetPropertySet(std::u16string_view name, FeatureSet& set, bool mustExist, bool formatted,
                    char16_t separator) {
  // Emptied before the property is read, so the set stays empty if the read throws. Splitting
  // keeps blank items, which are dropped below, and repeated names merge: "A,,B,A" gives A and B.
  set.clear();
  std::vector<std::u16string> items;
  GetPropertyList(name, items, mustExist, formatted, separator);
  for (std::u16string& item : items)
    if (!item.empty()) set.insert(std::move(item));
}

}  // namespace msiu
