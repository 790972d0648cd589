// The permissions of files the process creates. The engine's data directory
// holds uploads (a lab's unpublished spectra) and results: nothing it
// creates may be readable by users outside the owner and the installation's
// group, whatever umask the web server hands down.
#pragma once

namespace korvex::platform {

// Adds every permission of "others" to the process's file-creation mask;
// the owner's and the group's stay as they were.
void withholdNewFilesFromOthers();

}  // namespace korvex::platform
