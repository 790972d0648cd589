// What the installer's RemoveFiles and MoveFiles standard actions do with
// the RemoveFile and MoveFile rows of the session (those the actions added
// as temporary rows included): every removal first, then every move, each
// row only when its component's action state asks for it.
#pragma once

#include "platform/installer_session/session_host.h"

namespace korvex::msi_host {

// 0, or 1603 after a file that could not be removed or moved (logged; the
// rows after it are still carried out).
unsigned carryOutFileRows(installer_session::MSIHANDLE session,
                          const installer_session::LogSink& log);

}  // namespace korvex::msi_host
