// Where an upgrade puts each sequence database and spectral library that
// the package can install: the directory the existing korvex.dat keeps its
// FASTA files in, else the default under KORVEX_SEQUENCE_DIR. The targets
// are the package's Directory rows SeqDBDir__NAME and SeqDBCurrentDir__NAME.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tessolin {
class kx_databaseentry;
}

namespace korvexca {

// Escaped database name -> FASTA directory of korvex.dat, ending in a
// separator; empty when that directory must not be used.
using SeqDirectoryMap = std::map<std::u16string, std::u16string>;

// What went wrong in one run, for its closing messages.
struct LocateFlags {
  bool configurationUnreadable = false;
  bool configuredPathInvalid = false;
  bool defaultPathInvalid = false;
};

// Adds the FASTA directory of one korvex.dat entry: an inactive entry is
// skipped; a path without a usable directory, or a second directory for the
// same key (which then keeps none), sets configuredPathInvalid.
void AddConfiguredDirectory(const tessolin::kx_databaseentry& entry, SeqDirectoryMap& directories,
                            LocateFlags& flags);

// Sets a Directory row's target path; throws msiu::MSIError when refused.
using TargetPathSetter =
    std::function<void(std::u16string_view directory, std::u16string_view path)>;

// The whole action: reads korvex.dat, sets the targets through setTargetPath
// and gives the closing messages (information in UI mode or after the UI
// sequence, else OK/Cancel warnings).
void LocateSeqDBDirsImpl(bool uiMode, const TargetPathSetter& setTargetPath);

}  // namespace korvexca
