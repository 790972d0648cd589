// Specificity visibility for the user of a session. The visibility settings
// of the chemistry configuration have one file per user group, but the
// configuration library sits below the security library and cannot learn a
// user's groups; this unit works them out from the security configuration
// of the session's installation and hands them over as a kx_visibility_user.
#pragma once

#include "kxparser/configfiles/chemistry/kx_specificity_visibility.h"

namespace tessolin {

class kx_security;
class kx_session;
class kx_umod_configfile;

// The session's user as the visibility settings see it: whether security is
// on, the user id, and every group of security in its order with whether
// the user is a member. Groups are looked up only while security is on.
kx_visibility_user visibilityUserOf(const kx_session& session, kx_security& security);

// As above, reading the security configuration of the session's own
// installation when (and only when) security is on for the session. What
// part of it could not be read counts as groups the user is not in, so the
// base settings still apply.
kx_visibility_user visibilityUserOf(const kx_session& session);

// Applies the visibility settings for the session's user to unimod, dropping
// the modifications private to others (kx_umod_configfile's
// applyUserSpecificityVisibility).
void applySessionSpecificityVisibility(kx_umod_configfile& unimod, const kx_session& session);

}  // namespace tessolin
