// A test action library beside the product's: ShowDataDirectory runs the
// product's data-directory lookup on the installation the session names
// ([KorvexConfigDir]korvex.dat under KORVEX_WEB_ROOT_DIR) and publishes what
// it found in KORVEX_DATA_DIR and KORVEX_DATA_LINK_TARGET.
#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/msi_session.h"

MSIU_ACTION_LIBRARY()

MSIU_CUSTOM_ACTION(ShowDataDirectory) {
  std::u16string directory, target;
  korvexca::GetDataDirectoryPaths(msiu::FormatString(u"[KorvexConfigDir]korvex.dat"), directory,
                                  target);
  msiu::SetProperty(u"KORVEX_DATA_DIR", directory);
  msiu::SetProperty(u"KORVEX_DATA_LINK_TARGET", target);
}
