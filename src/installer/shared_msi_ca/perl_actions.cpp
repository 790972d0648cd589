// GetPerlVersion, RelocatePerl and its deferred entries: the Perl that runs
// the web pages' scripts, found and asked for its versions, and a Perl tree
// shipped with the product relocated to where it was installed.
#include "installer/msi_support/ca_library.h"
#include "installer/shared_msi_ca/perl_interpreter.h"
#include "installer/shared_msi_ca/perl_relocation.h"

MSIU_CUSTOM_ACTION(GetPerlVersion) {
  shared_msi_ca::GetPerlVersionImpl(shared_msi_ca::kPerlExpressionMilliseconds);
}

MSIU_CUSTOM_ACTION(RelocatePerl) { shared_msi_ca::RelocatePerlImpl(); }

MSIU_CUSTOM_ACTION_RESULT(RelocatePerlDeferred) {
  return shared_msi_ca::RelocatePerlDeferredImpl(shared_msi_ca::kRelocationMilliseconds);
}
