// PopulateTomcatComboBox, CheckTomcatInstance(UI), SchedTomcatSvcCtl and
// UpdateTomcatSvcParams: the Tomcat instance a package's web application
// runs in, chosen, checked, and its service stopped, given the product's
// folders and started again.
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/msi_session.h"
#include "installer/shared_msi_ca/tomcat_instances.h"
#include "installer/shared_msi_ca/tomcat_service.h"

MSIU_CUSTOM_ACTION(PopulateTomcatComboBox) { shared_msi_ca::PopulateTomcatComboBoxImpl(); }

MSIU_CUSTOM_ACTION(CheckTomcatInstance) { shared_msi_ca::CheckTomcatInstanceImpl(false); }

MSIU_CUSTOM_ACTION(CheckTomcatInstanceUI) {
  msiu::ClearProperty(u"_NotifyUserDlgText");
  try {
    shared_msi_ca::CheckTomcatInstanceImpl(true);
  } catch (const msiu::MSIError& error) {
    msiu::SetProperty(u"_NotifyUserDlgText", error.GetText());
  }
}

MSIU_CUSTOM_ACTION(SchedTomcatSvcCtl) { shared_msi_ca::SchedTomcatSvcCtlImpl(); }

MSIU_CUSTOM_ACTION(UpdateTomcatSvcParams) { shared_msi_ca::UpdateTomcatSvcParamsImpl(); }
