/*
 * Gathers thin helpers over the platform layer for priorities, process checks, running a command
 * and packing bytes. A priority level is turned into a class and the class into a niceness through
 * one shared table, so both steps stay consistent. The functions keep no changing state of their
 * own.
 */
#include "tessolin/process/process_utils.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxparser/common/kx_commandline.h"
#include "platform/process_control.h"
#include "platform/process_spawn.h"
#include "tessolin/cluster/kx_socket.h"

namespace tessolin {
namespace {

struct PriorityRow {
  int lowestLevel;
  PriorityClass priorityClass;
  int niceness;
};

// Ascending by level; a level belongs to the last row whose lowest level it
// reaches.
constexpr std::array<PriorityRow, 5> kPriorityTable = {{
    {-20, PriorityClass::kIdle, 19},
    {-12, PriorityClass::kBelowNormal, 10},
    {-4, PriorityClass::kNormal, 0},
    {5, PriorityClass::kAboveNormal, -5},
    {13, PriorityClass::kHigh, -10},
}};

}  // namespace

PriorityClass priorityClassForLevel(int level) {
  // Clamping guarantees that at least the first row matches, whatever the level.
  const int clamped = std::clamp(level, -20, 20);
  PriorityClass result = kPriorityTable.front().priorityClass;
  for (const PriorityRow& row : kPriorityTable) {
    // There is no early exit: later matches overwrite earlier ones, so the rows must stay
    // ascending. Level 7 reaches -20, -12, -4 and 5 but not 13, which gives above normal and
    // niceness -5.
    if (clamped >= row.lowestLevel) result = row.priorityClass;
  }
  return result;
}

int nicenessForClass(PriorityClass priorityClass) {
  for (const PriorityRow& row : kPriorityTable) {
    if (row.priorityClass == priorityClass) return row.niceness;
  }
  return 0;
}

bool setProcessPriority(int level, int pid) {
  // 0 passes, as it stands for this process.
  if (pid < 0) return false;
  return korvex::platform::setProcessNiceness(pid,
                                              nicenessForClass(priorityClassForLevel(level))) == 0;
}

bool isProcessRunning(int pid) { return korvex::platform::isProcessAlive(pid); }

int kx_getpid() { return korvex::platform::currentProcessId(); }

const char* kx_getenv(const char* name) {
  if (name == nullptr) return nullptr;
  return std::getenv(name);
}

bool runSystemCommand(const char* command, int /*unused*/, int* a, char* b, int* status) {
  // Outputs are set before any early return. As the result is true on every path, only *status
  // tells a caller that nothing ran.
  if (status != nullptr) *status = -1;
  if (a != nullptr) *a = 0;
  if (b != nullptr) *b = 0;
  if (command == nullptr) return true;
  std::vector<std::string> words;
  if (kx_parserutils::splitCommandLine(command, words) != kx_parserutils::kSplitOk ||
      words.empty() || words.front().empty()) {
    return true;
  }
  int pid = 0;
  if (korvex::platform::spawnProcess(words, korvex::platform::processEnvironment(), {}, pid) != 0) {
    return true;
  }
  int exitCode = -1;
  if (korvex::platform::waitForExit(pid, exitCode) == 0 && status != nullptr) *status = exitCode;
  return true;
}

void removeTrailingSlash(char* path) {
  if (path == nullptr) return;
  const std::size_t length = std::strlen(path);
  if (length == 0) return;
  if (path[length - 1] == '/' || path[length - 1] == '\\') path[length - 1] = '\0';
}

std::uint32_t packBytes(int b0, int b1, int b2, int b3) {
  // Masking keeps the low eight bits, so -1 packs as 255 and can't spill into its neighbours.
  // Working unsigned keeps the shift by 24 well defined.
  auto byte = [](int value) { return static_cast<std::uint32_t>(value) & 0xFFu; };
  return byte(b0) | (byte(b1) << 8) | (byte(b2) << 16) | (byte(b3) << 24);
}

void unpackBytes(std::uint32_t word, int* b0, int* b1, int* b2, int* b3) {
  int* const outputs[] = {b0, b1, b2, b3};
  for (int i = 0; i < 4; ++i) {
    // A null output is skipped, so callers can ask for single bytes. 0x04030201 unpacks to 1, 2,
    // 3, 4.
    if (outputs[i] != nullptr) *outputs[i] = static_cast<int>((word >> (8 * i)) & 0xFFu);
  }
}

void closeSocketLibrary(int job) { kx_socket::shutdownSockets(job); }

}  // namespace tessolin
