// Files a process writes beside their final names until they are complete
// (a new index, a table being replaced) and then renames into place. A
// termination signal may end the process at any moment of that; a program
// that asks for it removes every such file on its way out, so that what
// it began never outlives it half-written. A file's writer notes it when it
// creates it and forgets it once it is renamed or removed.
//
// SIGKILL cannot be answered: the writers of such files give them fixed
// names, so that the next writer finds and replaces what is left.
#pragma once

#include <string>

namespace korvex::platform {

void noteUnfinishedFile(const std::string& path);
void forgetUnfinishedFile(const std::string& path);

// Removes every file noted and not forgotten.
void removeUnfinishedFiles();

// Ends the process on a termination signal (termination_signals.h) once its
// unfinished files are removed, with exit code 128 plus the signal's number.
// False when the signals could not be watched.
bool removeUnfinishedFilesOnTermination();

}  // namespace korvex::platform
