// QueryIISConfig: the IIS query tool the package carries in its Binary row
// QueryIISConfigExe is extracted and run, its log copied into the installer
// log, and the exchange file it wrote published in QueryIISConfig_OutputFile
// for the product's ParseIISConfig (docs/formats/iis-probe.md).
//
// The tool runs with the installer's rights, so nobody else may get to
// replace it between extraction and start: it is written into a new folder
// only its owner can enter, and started from an argument vector, never a
// command-line text, so no site name or path can change what it is given.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "installer/msi_support/binary_stream.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/folder_utils.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/process_spawn.h"
#include "platform/regular_file.h"
#include "platform/windows_command_line.h"

namespace {

namespace platform = korvex::platform;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

constexpr std::u16string_view kToolBinary = u"QueryIISConfigExe";
constexpr std::string_view kExitLine = "Exiting with code: 0x";

std::string Narrow(std::u16string_view text) { return WIDE_CHAR_PAL::toUtf8(text); }

// A new temporary file (a "tsl" name in /var/tmp, owner-only), removed when
// the action ends unless it is kept for the action that reads it.
class TemporaryFile {
 public:
  TemporaryFile() : m_path(msiu::GetTempFileName(true)) {}
  ~TemporaryFile() {
    if (!m_kept) std::remove(Narrow(m_path).c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::u16string& path() const { return m_path; }
  void keep() { m_kept = true; }

 private:
  std::u16string m_path;
  bool m_kept = false;
};

// The tool's folder, and the tool in it, gone however the action ends.
class ToolFolder {
 public:
  ToolFolder() : m_path(msiu::CreateUniqueTempDir(true)) {}
  ~ToolFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Narrow(m_path), ignored);
  }
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;
  std::u16string program() const { return m_path + u"/iis_probe"; }

 private:
  std::u16string m_path;
};

struct ToolArguments {
  std::vector<std::string> argv;  // without the program
  std::u16string shown;           // as the log shows them
};

ToolArguments BuildArguments(std::u16string_view logFile, std::u16string_view outputFile,
                             std::u16string_view siteName, std::u16string_view queryArguments) {
  ToolArguments arguments;
  arguments.argv = {"/q", "/log:" + Narrow(logFile), "/out:" + Narrow(outputFile)};
  arguments.shown = u"/q /log:" + msiu::QuoteArgument(logFile) + u" /out:" + msiu::QuoteArgument(outputFile);
  if (!siteName.empty()) {
    arguments.argv.push_back("/site:" + Narrow(siteName));
    arguments.shown += u" /site:" + msiu::QuoteArgument(siteName);
  }
  for (std::string& query : platform::splitWindowsArguments(Narrow(queryArguments)))
    arguments.argv.push_back(std::move(query));
  arguments.shown += u" " + std::u16string(queryArguments);
  return arguments;
}

// The tool's log is single-byte text: each byte is the character of its
// value. The run's HRESULT is its last closing line; E_FAIL without one.
msiu::HRESULT CopyToolLog(const std::u16string& logFile) {
  msiu::HRESULT result = win32::E_FAIL;
  korvex::platform::RegularFileInput log(Narrow(logFile), std::ios::binary);
  for (std::string line; std::getline(log, line);) {
    // Brackets in a site name must reach the log as written, not be
    // formatted as the installer's templates.
    std::u16string text;
    for (const char byte : line) text += static_cast<char16_t>(static_cast<unsigned char>(byte));
    msiu::LogMessage(session::INSTALLMESSAGE_INFO, msiu::EscapeTemplateText(text), true);
    if (line.starts_with(kExitLine)) {
      try {
        result = static_cast<msiu::HRESULT>(std::stoul(line.substr(kExitLine.size()), nullptr, 16));
      } catch (const std::exception&) {
        result = win32::E_FAIL;
      }
    }
  }
  return result;
}

// Starts the tool and waits for it: its exit status, or no value when the
// user refused to let it run elevated.
std::optional<int> RunTool(const std::u16string& program, const std::vector<std::string>& arguments) {
  if (const unsigned consent = session::elevationConsent(); consent != win32::ERROR_SUCCESS) {
    if (consent == win32::ERROR_CANCELLED) return std::nullopt;
    msiu::ThrowMSIError(msiu::HResultFromWin32(consent), u"Failed to execute: %s", program);
  }
  std::vector<std::string> argv = {Narrow(program)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::ChildSetup setup;
  setup.input = platform::StreamSource::kNullDevice;
  setup.output = platform::StreamSource::kNullDevice;  // the log holds all it says
  int pid = 0;
  if (const int error = platform::spawnProcess(argv, platform::processEnvironment(), setup, pid); error != 0)
    msiu::ThrowMSIError(msiu::HResultFromWin32(win32::win32FromErrno(error)), u"Failed to execute: %s", program);
  int exitCode = 0;
  if (const int error = platform::waitForExit(pid, exitCode); error != 0)
    msiu::ThrowMSIError(msiu::HResultFromWin32(win32::win32FromErrno(error)), u"Failed to wait for child process");
  return exitCode;
}

}  // namespace

MSIU_CUSTOM_ACTION_RESULT(QueryIISConfig) {
  const std::u16string queryArguments = msiu::GetProperty(u"QueryIISConfig_QueryArgs", true);
  const std::u16string siteName = msiu::GetProperty(u"QueryIISConfig_SiteName", false);

  const TemporaryFile log;
  TemporaryFile output;
  const ToolArguments arguments = BuildArguments(log.path(), output.path(), siteName, queryArguments);
  std::optional<int> exitCode;
  {
    const ToolFolder folder;
    msiu::ExtractBinaryToFile(kToolBinary, folder.program());
    msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Command line: %s %s", folder.program(), arguments.shown);
    exitCode = RunTool(folder.program(), arguments.argv);
  }
  if (!exitCode) {
    msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"User cancelled UAC elevation");
    return msiu::kActionCancelled;
  }

  msiu::HRESULT result = CopyToolLog(log.path());
  // Exit status 1 with a closing line of 0 would be a damaged log.
  if (*exitCode != 0 && result == 0) result = win32::E_FAIL;
  if (result != 0) msiu::ThrowMSIError(result, u"An error occurred while trying to read the IIS configuration");
  msiu::SetProperty(u"QueryIISConfig_OutputFile", output.path());
  output.keep();
  return msiu::kActionSucceeded;
}
