/*
 * Runs outside commands with their output sent to a file, finds the executable path of a named
 * process and hands folder choice to the session. RunCommand opens the output file, splits the
 * command line, starts the child through StartCommand and waits for it, stopping its process group
 * if the wait fails. The platform calls report errno values, which are turned into HRESULTs for
 * the MSIError thrown.
 */
#include "installer/msi_support/process_utils.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/descriptor_io.h"
#include "platform/file_access.h"
#include "platform/process_spawn.h"
#include "platform/process_table.h"
#include "platform/windows_command_line.h"

namespace msiu {

namespace platform = korvex::platform;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

// How long a timed-out command gets to end on SIGTERM before SIGKILL.
constexpr unsigned kTerminationGraceMilliseconds = 2000;

HRESULT FromErrno(int error) { return HResultFromWin32(win32::win32FromErrno(error)); }

// Owns the descriptor of the command's output file and closes it on every way out of RunCommand,
// throws included. Copying is barred because two holders would close the same descriptor.
class OutputFile {
 public:
  // Members are set in the order they are declared, so m_fd must stay ahead of m_error: errno is
  // read right after the open, before another call can change it.
  OutputFile(const std::string& path, bool append)
      : m_fd(append ? platform::openForAppending(path.c_str())
                    : platform::openForRewriting(path.c_str())),
        m_error(m_fd < 0 ? errno : 0) {}
  ~OutputFile() {
    if (m_fd >= 0) platform::closeDescriptor(m_fd);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  int fd() const { return m_fd; }
  int error() const { return m_error; }

 private:
  int m_fd;
  int m_error;
};

// Gives 0 or an errno value; pid is for the caller to wait on.
int StartCommand(const std::vector<std::string>& argv, int outputFd,
                 std::u16string_view workingDirectory, int& pid) {
  platform::ChildSetup setup;
  setup.input = platform::StreamSource::kNullDevice;
  setup.output = platform::StreamSource::kDescriptor;
  setup.error = platform::StreamSource::kDescriptor;
  setup.outputDescriptor = outputFd;
  // RunCommand stops a hung command through stopProcessGroup(pid), which needs the child to lead a
  // group of its own.
  setup.newProcessGroup = true;
  setup.workingDirectory = WIDE_CHAR_PAL::toUtf8(workingDirectory);
  return platform::spawnProcess(argv, platform::processEnvironment(), setup, pid);
}

}  // namespace

std::uint32_t RunCommand(std::u16string_view commandLine, std::u16string_view outputFile,
                         bool append, std::uint32_t timeoutMilliseconds,
                         std::u16string_view workingDirectory) {
  LogFormat(session::INSTALLMESSAGE_INFO, u"Opening file for command output: %s  (append %d)",
            outputFile, append ? 1 : 0);
  OutputFile output(WIDE_CHAR_PAL::toUtf8(outputFile), append);
  if (output.fd() < 0) {
    ThrowMSIError(FromErrno(output.error()), u"Can't open command output file for writing: %s",
                  outputFile);
  }
  LogFormat(session::INSTALLMESSAGE_INFO, u"Running command: %s", commandLine);
  if (!workingDirectory.empty()) {
    LogFormat(session::INSTALLMESSAGE_INFO, u"Current directory for child process: %s",
              workingDirectory);
  }
  const auto argv = platform::splitWindowsCommandLine(WIDE_CHAR_PAL::toUtf8(commandLine));
  int pid = -1;
  // A command line that splits into no arguments fails with EINVAL and starts nothing.
  const int startError = argv.empty() ? EINVAL : StartCommand(argv, output.fd(), workingDirectory, pid);
  if (startError != 0) ThrowMSIError(FromErrno(startError), u"Failed to run command: %s", commandLine);

  // Only INFINITE means no limit; 0 is passed on as a limit of zero milliseconds.
  const std::optional<unsigned> limit =
      timeoutMilliseconds == INFINITE ? std::nullopt : std::optional<unsigned>(timeoutMilliseconds);
  int exitCode = 0;
  if (const int waitError = platform::waitForExitWithin(pid, limit, exitCode); waitError != 0) {
    // A hung tool must not go on writing the log while the next command runs.
    platform::stopProcessGroup(pid, kTerminationGraceMilliseconds);
    // Any failed wait comes here and gets the same text, so only the code tells a timeout from
    // another error.
    const HRESULT code = waitError == ETIMEDOUT ? HResultFromWin32(win32::ERROR_TIMEOUT)
                                                : FromErrno(waitError);
    ThrowMSIError(code, u"Timed out running command: %s", commandLine);
  }
  // A negative exit code wraps: -1 is logged and returned as 0xffffffff.
  const auto result = static_cast<std::uint32_t>(exitCode);
  LogFormat(session::INSTALLMESSAGE_INFO, u"Exit code of child process was: 0x%x", result);
  return result;
}

bool GetProcessExeFullPath(std::u16string_view name, std::u16string& fullPath) {
  // Cleared first, so a throw leaves no path from an earlier call behind.
  fullPath.clear();
  if (name.empty()) {
    ThrowMSIError(win32::E_INVALIDARG,
                  u"Error in GetProcessExeFullPath(): Looking for a process with no name");
  }
  std::vector<platform::ProcessEntry> processes;
  if (const int error = platform::listProcesses(processes); error != 0) {
    ThrowMSIError(FromErrno(error), u"Unable to CreateToolhelp32snapshot");
  }
  const std::string wanted = WIDE_CHAR_PAL::toUtf8(name);
  for (const platform::ProcessEntry& process : processes) {
    // Compares whole names as UTF-8 bytes, so "setup" does not find "setup.bin".
    if (process.name != wanted) continue;
    LogFormat(session::INSTALLMESSAGE_INFO, u"Found process %s with process id: %d", name,
              process.pid);
    // The first match decides: when its path could not be read this throws with that process's own
    // error, and later processes of the same name are not tried.
    if (process.executablePath.empty()) {
      const auto code = win32::win32FromErrno(process.pathError);
      ThrowMSIError(HResultFromWin32(code),
                    u"Failed to OpenProcess for process: %s with process id: %d . Error code: %u",
                    name, process.pid, code);
    }
    fullPath = WIDE_CHAR_PAL::fromUtf8(process.executablePath);
    LogFormat(session::INSTALLMESSAGE_INFO, u"Found path %s for process: %s with pid: %d", fullPath,
              name, process.pid);
    return true;
  }
  ThrowMSIError(win32::E_FAIL, u"Failed to find process %s in list of %d processes", name,
                processes.size());
}

bool BrowseForFolder(WindowHandle /*owner*/, std::u16string& path, std::u16string_view title,
                     int /*rootCsidl*/, bool /*rootRequired*/) {
  std::u16string chosen;
  if (!session::browseForFolder(title, chosen)) return false;
  // Written only after a choice, so a cancelled dialog leaves the caller's path as it was.
  path = chosen;
  return true;
}

WindowHandle FindParentDialogWindow() {
  // Read as the installer's own dialogs expect, though no window can match.
  GetProperty(u"_ParentDialogWindowTitle", false);
  return nullptr;
}

}  // namespace msiu
