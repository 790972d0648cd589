// The permissions of files the process creates. The engine's data directory
// holds uploads (a lab's unpublished spectra) and results, and the monitor's
// the job control file and compiled databases: nothing they create may be
// readable by users outside the owner and the installation's group, nor
// writable by anyone but the owner, whatever umask the web server or the
// service manager hands down.
#pragma once

namespace korvex::platform {

// Adds every permission of "others" and the group's write to the process's
// file-creation mask; the owner's and the group's read and search stay as
// they were.
void withholdNewFilesFromOthers();

}  // namespace korvex::platform
