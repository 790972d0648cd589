// korvex_msi_ca: the product's custom actions, loaded by the installer (here
// msi-host). Each action's export lives beside its body.
#include "installer/msi_support/ca_library.h"

MSIU_ACTION_LIBRARY()
