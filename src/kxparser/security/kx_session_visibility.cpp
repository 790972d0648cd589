/*
 * Turns a session into the user description that visibility rules work with, and applies it to a
 * modifications file. Group memberships are looked up only while security is on for the session.
 */
#include "kxparser/security/kx_session_visibility.h"

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/security/kx_security.h"
#include "kxparser/security/kx_session.h"

namespace tessolin {
namespace {

kx_visibility_user withoutGroups(const kx_session& session) {
  kx_visibility_user user;
  user.securityEnabled = session.isSecurityEnabled();
  user.userId = session.getUserID();
  return user;
}

}  // namespace

kx_visibility_user visibilityUserOf(const kx_session& session, kx_security& security) {
  kx_visibility_user user = withoutGroups(session);
  if (!user.securityEnabled) return user;
  // Groups the user is not in are listed too, with false.
  for (const int id : security.getAllGroupIDs()) {
    user.groups.emplace_back(id, security.getGroupFromID(id).isUserInGroup(user.userId));
  }
  return user;
}

kx_visibility_user visibilityUserOf(const kx_session& session) {
  // Returning early avoids constructing the security object when its groups would not be used.
  if (!session.isSecurityEnabled()) return withoutGroups(session);
  kx_security security(session.getSecurityFiles());
  return visibilityUserOf(session, security);
}

void applySessionSpecificityVisibility(kx_umod_configfile& unimod, const kx_session& session) {
  unimod.applyUserSpecificityVisibility(visibilityUserOf(session));
}

}  // namespace tessolin
