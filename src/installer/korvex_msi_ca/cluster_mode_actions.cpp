// DetectClusterMode and DetectClusterModeUI: the installer's cluster choice
// started from the existing installation's korvex.dat (its Cluster section's
// Enabled key) and, for the dialogs, whether a node list exists.
#include "installer/korvex_msi_ca/cluster_mode.h"

#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/msi_session.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"

namespace korvexca {

void DetectClusterModeImpl(bool checkNodeList) {
  if (checkNodeList && FileExists(msiu::FormatString(u"[KorvexConfigDir]nodelist.txt")))
    msiu::SetIntProperty(u"KorvexClusterDefined", 1);

  const std::u16string configFile = msiu::FormatString(u"[KorvexConfigDir]korvex.dat");
  if (!FileExists(configFile)) return;
  tessolin::kx_datfile datFile(ToParserText(configFile).c_str(), 0);
  LogParserErrors(datFile);
  if (!datFile.isOk()) return;
  datFile.clear();
  if (datFile.getClusterParams()->isEnabledFlag())
    msiu::SetIntProperty(u"KORVEX_USE_CLUSTER_MODE", 1);
  else
    msiu::ClearProperty(u"KORVEX_USE_CLUSTER_MODE");
  msiu::SetIntProperty(u"KORVEX_USE_CLUSTER_MODE_SET", 1);
}

}  // namespace korvexca

MSIU_CUSTOM_ACTION(DetectClusterMode) { korvexca::DetectClusterModeImpl(false); }

// From the dialogs an installer call that fails is only a warning: the
// dialogs then start without the earlier choice.
MSIU_CUSTOM_ACTION(DetectClusterModeUI) {
  try {
    korvexca::DetectClusterModeImpl(true);
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, korvex::installer_session::INSTALLMESSAGE_WARNING);
  }
}
