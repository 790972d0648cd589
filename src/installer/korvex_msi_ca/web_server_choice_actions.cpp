// CheckFeatureStatesUI: the feature dialog may go on only with one web server
// chosen (or none, when the package allows it), IIS only where it is
// installed; Apache chosen by default because IIS is missing is pointed out
// once, then accepted.
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/msi_session.h"

namespace {

constexpr std::u16string_view kFlag = u"_InvalidFeatureStates";
constexpr int kInstallStateLocal = 3;

// The refusal's text, empty when the choice stands.
std::u16string CheckFeatureStates() {
  const msiu::InstallStates iis = msiu::GetFeatureState(u"IISWeb");
  const msiu::InstallStates apache = msiu::GetFeatureState(u"ApacheWeb");
  const bool iisInstalled = msiu::IsPropertySet(u"IISVersion");
  if (msiu::WillBeInstalled(iis) && msiu::WillBeInstalled(apache))
    return u"Please choose either IIS or Apache, but not both.";
  if (msiu::WillBeAbsent(iis) && msiu::WillBeAbsent(apache) &&
      !msiu::IsPropertySet(u"KORVEX_ALLOW_NO_WEB_SERVER"))
    return u"Either the IIS or Apache feature must be selected.";
  if (msiu::WillBeInstalled(iis) && !iisInstalled)
    return u"The IIS feature can't be selected because IIS does not appear to be installed.";
  if (apache.action == kInstallStateLocal && !iisInstalled &&
      msiu::GetIntProperty(u"_WarnApacheDefaultDone", false) == 0) {
    msiu::SetIntProperty(u"_WarnApacheDefaultDone", 1);
    return u"Please Note: Apache was selected by default because IIS does not appear to be "
           u"installed. If you want to use IIS, then install it first before Korvex. Otherwise, "
           u"click the Next button again to use Apache.";
  }
  return {};
}

}  // namespace

MSIU_CUSTOM_ACTION(CheckFeatureStatesUI) {
  msiu::ClearProperty(kFlag);
  const std::u16string refusal = CheckFeatureStates();
  if (!refusal.empty()) msiu::ReportUiCheckFailure(kFlag, refusal);
}
