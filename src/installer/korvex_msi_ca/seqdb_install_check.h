// Whether installing a default sequence database or spectral library would
// disturb what the existing korvex.dat says of it: the reasons, one per
// line, that the installer's dialog shows before it goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvexca {

// The reason lines for a status of kx_datfile::checkSeqDBInstallRequest,
// joined with LF; empty when its low 16 bits are 0. Status 0 (a name that
// is not a default database) throws E_INVALIDARG "Invalid database name".
std::u16string SeqDBInstallReasons(std::u16string_view name, unsigned status);

// Checks [KorvexConfigDir]korvex.dat for the database of that name and FASTA
// size and leaves the reasons in CheckSeqDBInstallUI_ReasonMsg (cleared when
// there are none). A missing or unreadable file is not an error.
void CheckSeqDBInstallImpl(std::u16string_view name, std::uint64_t size);

}  // namespace korvexca
