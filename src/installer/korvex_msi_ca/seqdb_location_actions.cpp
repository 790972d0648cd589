// CheckSeqDBInstallUI and CheckSeqSLInstallUI (would the installation
// disturb the existing definition of a default database or spectral
// library?) and LocateSeqDBDirs / LocateSeqDBDirsUI (where do the package's
// databases go?).
#include <cstdint>
#include <locale>

#include "installer/korvex_msi_ca/seqdb_directories.h"
#include "installer/korvex_msi_ca/seqdb_install_check.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_string.h"

namespace {

void CheckSeqInstall(std::u16string_view nameProperty, std::u16string_view sizeProperty) {
  const std::u16string name = msiu::GetProperty(nameProperty, true);
  const auto size = WIDE_CHAR_PAL::fromString<std::uint64_t>(msiu::GetProperty(sizeProperty, true),
                                                             10, std::locale());
  korvexca::CheckSeqDBInstallImpl(name, size);
}

}  // namespace

MSIU_CUSTOM_ACTION(CheckSeqDBInstallUI) {
  CheckSeqInstall(u"CheckSeqDBInstallUI_SeqDBName", u"CheckSeqDBInstallUI_SeqDBFastaSize");
}
MSIU_CUSTOM_ACTION(CheckSeqSLInstallUI) {
  CheckSeqInstall(u"CheckSeqDBInstallUI_SeqSLName", u"CheckSeqDBInstallUI_SeqSLSize");
}

MSIU_CUSTOM_ACTION(LocateSeqDBDirs) { korvexca::LocateSeqDBDirsImpl(false, msiu::SetTargetPath); }
MSIU_CUSTOM_ACTION(LocateSeqDBDirsUI) { korvexca::LocateSeqDBDirsImpl(true, msiu::SetTargetPath); }
