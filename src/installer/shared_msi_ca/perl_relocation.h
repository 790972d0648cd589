// Relocating a Perl tree shipped with the product: the immediate action
// derives the tree's root from the interpreter's path (ROOT/bin/perl) and
// hands the interpreter, ROOT/lib and a call of ActiveState::RelocateTree's
// relocate to its deferred entries, whose execute entry runs it and copies
// its output into the log.
//
// On this system a package schedules it only for a Perl tree it installs
// itself: the system's /usr/bin/perl has no relocation module, and its root
// /usr/ must never be rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shared_msi_ca {

inline constexpr std::uint32_t kRelocationMilliseconds = 120000;

// The Perl program that relocates the tree to root: root as a single-quoted
// Perl string, its "\" and "'" escaped.
std::u16string RelocationExpression(std::u16string_view root);

// The body of RelocatePerl.
void RelocatePerlImpl();
// The body of RelocatePerlDeferred: 0, or the HRESULT of a relocation that
// could not be run or did not end within timeoutMilliseconds.
unsigned RelocatePerlDeferredImpl(std::uint32_t timeoutMilliseconds);

}  // namespace shared_msi_ca
