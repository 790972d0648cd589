/*
 * Finds, closes and waits for processes on behalf of the custom actions. FindProcessByName reads
 * the process table once and keeps an unreadable table, an empty one and a missing name apart;
 * KillProcess takes the id it found. WaitForProcessExitImpl does not use that table but polls
 * through its seams until the process is gone or the time is up.
 */
#include "installer/shared_msi_ca/process_control.h"

#include <chrono>
#include <ctime>
#include <locale>
#include <thread>
#include <vector>

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/process_perf.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_string.h"
#include "platform/held_process.h"
#include "platform/process_table.h"

namespace shared_msi_ca {

namespace platform = korvex::platform;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr unsigned kCloseWaitMilliseconds = 5000;
constexpr unsigned kScansPerNotice = 10;

}  // namespace

ProcessSearch FindProcessByName(std::u16string_view name) {
  ProcessSearch search;
  std::vector<platform::ProcessEntry> processes;
  // tableRead stays false here, and callers test it first because the other two members then say
  // nothing.
  if (platform::listProcesses(processes) != 0) return search;
  search.tableRead = true;
  search.tableEmpty = processes.empty();
  const std::string wanted = WIDE_CHAR_PAL::toUtf8(name);
  for (const platform::ProcessEntry& process : processes) {
    if (process.name == wanted) {
      search.pid = process.pid;
      break;
    }
  }
  return search;
}

bool KillProcess(int pid) {
  platform::HeldProcess process;
  if (process.hold(pid) != 0 || process.checkMaySignal() != 0) return false;
  // A refused close request skips the wait and goes straight to termination, as does a process
  // still there after the 5 seconds.
  if (process.requestClose() == 0 && process.waitForExit(kCloseWaitMilliseconds)) return true;
  return process.terminate() == 0;
}

WaitSeams SystemWaitSeams() {
  return {[] { return static_cast<std::int64_t>(std::time(nullptr)); },
          [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); },
          [](std::u16string_view name) { return msiu::IsProcessRunningPerf(name); }};
}

void WaitForProcessExitImpl(bool fatal, const WaitSeams& seams) {
  const std::vector<std::u16string> items = msiu::GetCustomActionData(3);
  // The items are the name to look for, the name shown in the error, and the timeout in seconds.
  const std::u16string& process = items[0];
  const auto timeout = WIDE_CHAR_PAL::fromString<std::uint32_t>(items[2], 10, std::locale::classic());
  const std::int64_t start = seams.nowSeconds();
  int scans = 0;
  while (seams.isRunning(process)) {
    // Tested only while the process is running: with a timeout of 0, an absent process still
    // succeeds and a running one times out before any sleep.
    if (seams.nowSeconds() - start >= static_cast<std::int64_t>(timeout)) {
      msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Timed out waiting for process to terminate: %s",
                      process);
      if (!fatal) return;
      msiu::ThrowMSIError(msiu::HResultFromWin32(win32::WAIT_TIMEOUT), u"Timed out waiting for %s to terminate.",
                          items[1]);
    }
    seams.sleepHalfSecond();
    // With half-second sleeps, ten scans make one notice about every 5 seconds.
    if (++scans % kScansPerNotice == 0) msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Still waiting...");
  }
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Process not found after %d scan(s) for: %s", scans, process);
}

}  // namespace shared_msi_ca
