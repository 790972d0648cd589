// Outside programs, running processes, folder choice and dialog owners for
// the custom actions, logged in the installer log; every failure throws
// MSIError.
#pragma once

#include <cstdint>
#include <string>

namespace msiu {

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

// A window of the installer's user interface; this system has none to give.
using WindowHandle = void*;

// Runs a command line written with Windows quoting (no shell: "a & b" is
// one program and its arguments) with standard input from the null device
// and standard output and error both written to the output file, truncated
// or appended to. The child runs in its own process group, in workingDirectory
// when not empty. Gives its exit code. When timeoutMilliseconds (INFINITE:
// none) passes first, the child and everything it started in its group are
// ended (SIGTERM, then SIGKILL after a short grace) and "Timed out running
// command: %s" is thrown with 0x800705B4.
std::uint32_t RunCommand(std::u16string_view commandLine, std::u16string_view outputFile,
                         bool append, std::uint32_t timeoutMilliseconds,
                         std::u16string_view workingDirectory);

// The full path of the executable of the first process, in process-id order,
// whose executable file name is exactly name (case counts). Always true;
// failures throw.
bool GetProcessExeFullPath(std::u16string_view name, std::u16string& fullPath);

// Asks the user for a folder (the session's folder dialog). True with the
// chosen path, false when the user cancelled. The owner and the root folder
// (a CSIDL number, 0 for none) have no meaning here: the dialog starts at the
// file system's root whatever they are.
bool BrowseForFolder(WindowHandle owner, std::u16string& path, std::u16string_view title,
                     int rootCsidl, bool rootRequired);

// The installer dialog that should own the action's own windows: none on
// this system, which shows no installer windows.
WindowHandle FindParentDialogWindow();

}  // namespace msiu
