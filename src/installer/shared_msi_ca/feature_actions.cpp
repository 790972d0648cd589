// MarkAlwaysReinstallFeat and its post action, CheckProductMediaPath and
// ShowNotifyUserDlg: small immediate actions of the package's sequences.
#include <locale>

#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/installer_actions.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/product_info.h"
#include "pal/pal_string.h"

namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

constexpr std::u16string_view kAlwaysReinstall = u"AlwaysReinstall";
// Tells MarkAlwaysReinstallFeatPost that the first action really added the feature to REINSTALL.
// Without it the post action does nothing.
constexpr std::u16string_view kDone = u"MarkAlwaysReinstallFeatDone";

// Sets the registered media path to the media the upgrade runs from; a
// refusal is reported to the user, who has to work around it.
unsigned UpdateMediaPath(std::u16string_view product, int context, std::u16string_view label) {
  try {
    msiu::SetSourceListInfo(product, context, u"MediaPackagePath", label, 0);
    return 0;
  } catch (const msiu::MSIError& error) {
    // The technical cause goes out at information level, and the advice that follows at error
    // level. The failure is then returned as a result code, so the caller sees no exception.
    msiu::ReportMSIError(error, session::INSTALLMESSAGE_INFO);
    msiu::LogMessage(session::INSTALLMESSAGE_ERROR,
                     u"Sorry, this upgrade cannot proceed (media path mismatch). Please try one of the "
                     u"following:\r\n1. Remove the old version first.\r\n2. Copy the installation folder "
                     u"from the CD to the hard drive and run it from there.",
                     false);
    return msiu::kActionFailed;
  }
}

}  // namespace

MSIU_CUSTOM_ACTION(MarkAlwaysReinstallFeat) {
  msiu::FeatureSet remove;
  msiu::GetPropertySet(u"REMOVE", remove, false, false, u',');
  // Names are compared as whole list items. Returning here leaves the done property unset, so the
  // post action does not turn a requested removal into an installation.
  if (remove.count(u"ALL") > 0 || remove.count(std::u16string(kAlwaysReinstall)) > 0) {
    msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Not setting REINSTALL because REMOVE is set.");
    return;
  }
  std::u16string reinstall = msiu::GetProperty(u"REINSTALL", false);
  // ALL already covers the feature, so nothing is appended and the post action has nothing to
  // correct.
  if (reinstall == u"ALL") return;
  // Keeps the features already requested: "Docs" becomes "Docs,AlwaysReinstall", and an empty list
  // becomes just "AlwaysReinstall" without a leading comma.
  if (!reinstall.empty()) reinstall += u",";
  reinstall += kAlwaysReinstall;
  msiu::SetProperty(u"REINSTALL", reinstall);
  // Set last, so the mark exists only once REINSTALL has been written.
  msiu::SetIntProperty(kDone, 1);
}

MSIU_CUSTOM_ACTION(MarkAlwaysReinstallFeatPost) {
  if (!msiu::IsPropertySet(kDone)) return;
  const msiu::InstallStates states = msiu::GetFeatureState(kAlwaysReinstall);
  // Unknown means the installer has chosen no action for the feature. Any other state is a
  // decision already made and is left standing.
  if (states.action != session::INSTALLSTATE_UNKNOWN) return;
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Setting feature action state to \"local\".  (prev %d)",
                  states.action);
  msiu::SetFeatureState(kAlwaysReinstall, session::INSTALLSTATE_LOCAL);
}

MSIU_CUSTOM_ACTION_RESULT(CheckProductMediaPath) {
  // Read outside the try block, so an error here reaches the caller and is not mistaken for a
  // refused source list.
  const std::u16string label = msiu::GetProperty(u"CURRENTMEDIAVOLUMELABEL", true);
  try {
    const std::u16string product = msiu::GetProductCode();
    const int context = msiu::GetProductContext(product);
    // "m" stands for removable media. A product last installed from a network or URL source has no
    // media path to correct.
    if (msiu::GetSourceListInfo(product, context, u"LastUsedType", 0) != u"m") return 0;
    const std::u16string media = msiu::GetSourceListInfo(product, context, u"MediaPackagePath", 0);
    // Case is ignored, so "DISK1" and "Disk1" count as the same media and the source list is not
    // written.
    if (WIDE_CHAR_PAL::compareNoCase(media, label, std::locale()) == 0) return 0;
    // A failed write is handled inside UpdateMediaPath and fails the action, even when access was
    // denied. The handler below is lenient only about the reads above.
    return UpdateMediaPath(product, context, label);
  } catch (const msiu::MSIError& error) {
    // Without the rights to read the source list there is nothing to keep
    // usable: the upgrade goes on.
    if (error.GetHResult() != win32::E_ACCESSDENIED) throw;
    msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Unable to access source list information.");
    return 0;
  }
}

// The dialog action's result becomes this action's own result, so the installer acts on it
// directly.
MSIU_CUSTOM_ACTION_RESULT(ShowNotifyUserDlg) { return msiu::DoAction(u"NotifyUserDlg"); }
