// The rights of a session's user over what belongs to other users. The
// process host's check of a search's rights (CProcessHost::checkUserRights)
// lives beside it in user_rights.cpp.
#pragma once

namespace tessolin {
class kx_session;
}

namespace korvex {

// Whether the session's user may act on what belongs to userId (submit a
// search under that id, search again the queries of that user's results):
// its own, anyone's while security is off for the session, and anyone's
// with the right to submit searches as another user.
bool mayActForUser(const tessolin::kx_session& session, int userId);

}  // namespace korvex
