// How a deferred action rewrites a file F so that the installer can undo it:
// the execute entry first copies F to F.tmp (replacing an older copy) and
// then writes the new F; the commit entry keeps the copy as F.bak
// (replacing an older one); the rollback entry moves the copy back over F,
// restoring it byte for byte. Commit and rollback do nothing when F.tmp is
// missing (the execute entry never ran or failed before copying).
//
// A file that may be missing (a first installation writes it anew) leaves
// no copy; its execute entry leaves an empty F.new instead, which the commit
// entry removes and the rollback entry takes as the order to remove F, so
// that a failed first installation leaves nothing it wrote.
#pragma once

#include <string>

#include "installer/msi_support/custom_action_data.h"

namespace msiu {

// The execute entry's first step: F copied to F.tmp.
void BackUpFileForEdit(std::u16string_view file);
// The commit entry: F.tmp moved to F.bak.
void CommitFileEdit(std::u16string_view file);
// The rollback entry: F.tmp moved back to F; without F.tmp, F removed where
// F.new says the edit made it.
void RollBackFileEdit(std::u16string_view file);

// The entry's step for F: BackUpFileForEdit, CommitFileEdit or
// RollBackFileEdit. Gives true for the execute entry, which must then write
// the new F. With mayBeMissing a missing F is not copied but marked new.
bool RunFileEditEntry(DeferredEntry entry, std::u16string_view file, bool mayBeMissing = false);

}  // namespace msiu
