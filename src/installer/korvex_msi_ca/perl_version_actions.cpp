// CheckPerlVersion and CheckPerlVersionUI: the package's conditions on the
// Perl interpreter found (supported at all; the version shipped), told to
// the user. A missing or unsupported Perl blocks the dialog every time; a
// supported one that is not the shipped version gets one notice, passed by
// pressing Next again; in the installation sequence only a warning.
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/msi_session.h"

namespace {

namespace session = korvex::installer_session;

constexpr int MB_OKCANCEL = 0x1;

constexpr std::u16string_view kSupportedTest = u"CheckPerlVersion_SupportedVerTest";
constexpr std::u16string_view kShippedTest = u"CheckPerlVersion_ShippedVerTest";
constexpr std::u16string_view kInvalidFlag = u"_InvalidFeatureStates";
constexpr std::u16string_view kNoticeShown = u"_WarnPerlVersionDone";

bool ConditionHolds(std::u16string_view property) {
  return msiu::EvaluateCondition(msiu::GetProperty(property, true));
}

void BlockDialog(std::u16string_view text) {
  msiu::SetIntProperty(kInvalidFlag, 1);
  msiu::SetProperty(u"_NotifyUserDlgText", text);
}

}  // namespace

MSIU_CUSTOM_ACTION(CheckPerlVersion) {
  if (ConditionHolds(kSupportedTest)) return;
  const std::u16string text = msiu::FormatString(
      u"No valid Perl interpreter was found ([CheckPerlVersion_SupportedVerText] supported "
      u"only). Korvex will not function correctly.");
  // The installer formats a message again: the expanded text stays as it is.
  msiu::LogMessage(session::INSTALLMESSAGE_WARNING | MB_OKCANCEL, msiu::EscapeTemplateText(text),
                   false);
}

MSIU_CUSTOM_ACTION(CheckPerlVersionUI) {
  if (!ConditionHolds(kSupportedTest)) {
    BlockDialog(msiu::FormatString(
        u"No valid Perl interpreter was found ([CheckPerlVersion_SupportedVerText] supported "
        u"only). Perl must be installed before you can install Korvex."));
    return;
  }
  if (ConditionHolds(kShippedTest)) return;
  if (msiu::GetIntProperty(kNoticeShown, false) != 0) return;
  msiu::SetIntProperty(kNoticeShown, 1);
  BlockDialog(
      u"The version of Perl installed does not match the officially supported version on the "
      u"Korvex CD. We recommend that you install the supplied Perl version first. Otherwise, "
      u"click the Next button again to continue anyway.");
}
