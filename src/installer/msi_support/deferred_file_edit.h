// How a deferred action rewrites a file F so that the installer can undo it:
// the execute entry first copies F to F.tmp (replacing an older copy) and
// then writes the new F; the commit entry keeps the copy as F.bak
// (replacing an older one); the rollback entry moves the copy back over F,
// restoring it byte for byte. Commit and rollback do nothing when F.tmp is
// missing (the execute entry never ran or failed before copying).
#pragma once

#include <string>

#include "installer/msi_support/custom_action_data.h"

namespace msiu {

// The execute entry's first step: F copied to F.tmp.
void BackUpFileForEdit(std::u16string_view file);
// The commit entry: F.tmp moved to F.bak.
void CommitFileEdit(std::u16string_view file);
// The rollback entry: F.tmp moved back to F.
void RollBackFileEdit(std::u16string_view file);

// The entry's step for F: BackUpFileForEdit, CommitFileEdit or
// RollBackFileEdit. Gives true for the execute entry, which must then write
// the new F. With mayBeMissing a missing F is not copied (a first
// installation writes it anew; there is nothing to keep or put back).
bool RunFileEditEntry(DeferredEntry entry, std::u16string_view file, bool mayBeMissing = false);

}  // namespace msiu
