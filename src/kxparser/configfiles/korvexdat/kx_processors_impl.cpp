/*
 * Builds a map from logical processor number to package, core and thread out of an hwloc topology,
 * then answers queries and binds threads or the process from that map. Construction runs the
 * detection first and the summary second. Detection makes the topology, walks its tree to fill the
 * map, and only then names the processor, because the name text depends on the units found. The
 * CPU sets in the map belong to the topology, so the topology must live as long as the map is
 * used. Results and failures are reported to the error list given at construction.
 */
#include "kxparser/configfiles/korvexdat/kx_processors_impl.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "kxparser/common/failed_allocation.h"
#include "platform/memory_fault_catch.h"

namespace tessolin {
namespace {

constexpr int kTopologyInitFailed = 0x150;
constexpr int kTopologyLoadFailed = 0x151;
constexpr int kBindInvalidProcessor = 0x152;
constexpr int kBindProcessFailed = 0x153;
constexpr int kBindThreadFailed = 0x154;
constexpr int kInvalidLogicalNumber = 0x155;
constexpr int kInvalidPackageNumber = 0x156;

constexpr int kDebugGroupCount = 0x10160;
constexpr int kDebugWalk = 0x10161;
constexpr int kDebugHwlocGroups = 0x10162;
constexpr int kDebugAboutToNameMaker = 0x10164;
constexpr int kDebugProcessorName = 0x10165;
constexpr int kDebugBindingProcess = 0x10166;
constexpr int kDebugBindingThread = 0x10167;
constexpr int kDebugConfiguredMismatch = 0x10168;
constexpr int kDebugOnlineMismatch = 0x10169;
constexpr int kSummaryLogicalOnSystem = 0x10170;
constexpr int kSummaryLogicalAvailable = 0x10171;
constexpr int kSummaryGroups = 0x10172;
constexpr int kSummaryName = 0x10173;
constexpr int kSummaryProcessAffinity = 0x10174;
constexpr int kSummaryUseProcesses = 0x10175;
constexpr int kSummaryPackages = 0x10176;
constexpr int kSummaryLogicalPerPackage = 0x10177;
constexpr int kSummaryCoresPerPackage = 0x10178;
constexpr int kSummaryThreadingText = 0x1017A;
constexpr int kSummaryThreadingStatus = 0x1017B;
constexpr int kSummaryHeading = 0x1017C;
constexpr int kSummaryRow = 0x1017D;

// hwloc_bitmap_snprintf writes at most this many characters of a set.
constexpr std::size_t kBitmapTextLength = 500;

const char* yesNo(bool value) { return value ? "yes" : "no"; }
// Padded so that the columns of the summary table line up.
const char* trueFalse(bool value) { return value ? "true   " : "false  "; }

// The kernel's id of the calling thread, as ps and top show it; -1 when
// /proc can't tell ("/proc/thread-self" links to "<pid>/task/<tid>").
int currentThreadNumber() {
  std::error_code error;
  const std::filesystem::path link = std::filesystem::read_symlink("/proc/thread-self", error);
  if (error) return -1;
  const std::string name = link.filename().string();
  char* end = nullptr;
  const long id = std::strtol(name.c_str(), &end, 10);
  // A name without leading digits leaves end at its start, and trailing text keeps end short of
  // the terminator; both give -1.
  return (end != name.c_str() && *end == '\0') ? static_cast<int>(id) : -1;
}

// Only 1, 2 and 4 have words of their own; 6 gives "6 core" and a count of 0 gives "0 core".
std::string coreText(int cores) {
  switch (cores) {
    case 1:
      return "single core";
    case 2:
      return "dual core";
    case 4:
      return "quad core";
    default:
      return std::to_string(cores) + " core";
  }
}

}  // namespace

// The comparison is exact and case-sensitive; an empty vendor gives kChipOther.
int chipManufacturerFromVendor(const std::string& vendor) {
  if (vendor == "GenuineIntel") return kChipIntel;
  if (vendor == "AuthenticAMD") return kChipAmd;
  return kChipOther;
}

// Returns an empty string when CPUID leaf 0 can't be read or the build is not for x86.
std::string cpuVendorText() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0;
  unsigned int ebx = 0;
  unsigned int ecx = 0;
  unsigned int edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return std::string();
  std::array<char, 12> text{};
  // Leaf 0 spells the vendor in the order EBX, EDX, ECX: "Genu", "ineI", "ntel". Copying in
  // register-name order would scramble it.
  std::memcpy(text.data(), &ebx, 4);
  std::memcpy(text.data() + 4, &edx, 4);
  std::memcpy(text.data() + 8, &ecx, 4);
  return std::string(text.data(), text.size());
#else
  return std::string();
#endif
}

int getChipManufacturer() { return chipManufacturerFromVendor(cpuVendorText()); }

kx_processors_impl::kx_processors_impl(kx_errs* errors, const kx_processors_probe& probe)
    : m_errors(errors) {
  _detect(probe);
  logSummary();
}

kx_processors_impl::~kx_processors_impl() {
  // The units' CPU sets belong to the topology and go with it.
  m_processors.clear();
  // The pointer is null after a failed _makeTopology, which has then already destroyed what it
  // made.
  if (m_topology != nullptr) hwloc_topology_destroy(m_topology);
}

void kx_processors_impl::_detect(const kx_processors_probe& probe) {
  // Detection empties the error list, so anything to be kept must be reported after this point.
  m_errors->clear();
  m_processors.clear();
  m_groupCount = 1;
  m_threadingStatus = 0;
  m_processAffinitySupported = true;
  m_useProcesses = false;
  m_processorName.clear();
  m_threadingText.clear();

  // Linux has no processor groups; only a probe can report them.
  if (probe.groupCount.has_value()) {
    m_groupCount = *probe.groupCount;
    m_errors->addMessage(kDebugGroupCount, m_groupCount);
  }
  // With more than one group bindProcessToProcessors returns at once, without a message; binding
  // single threads is not affected.
  if (m_groupCount > 1) m_processAffinitySupported = false;

  int failure = 0;
  // The result comes back through the captured failure, which still holds 0 if a memory fault cuts
  // the call short. That is why the catcher's own result is tested before it.
  const auto makeTopology = [&] { failure = _makeTopology(probe); };
  if (!korvex::platform::runCatchingMemoryFaults(makeTopology)) {
    // hwloc reads through the allocations it could not get when memory
    // runs out: the half-made topology is left alone (freeing it could
    // fault again), and the failure is the memory's.
    m_topology = nullptr;
    endAsFailedAllocation();
  }
  // Returning here leaves the map and the processor name empty. The constructor still writes the
  // summary, with counts of 0.
  if (failure != 0) {
    m_errors->addMessage(failure);
    return;
  }

  const int groupDepth = hwloc_get_type_depth(m_topology, HWLOC_OBJ_GROUP);
  // For the debug message only: 0 means no group objects and -1 means groups at several depths,
  // where hwloc has no single level to count. m_groupCount is not changed by it.
  int groups = 0;
  if (groupDepth == HWLOC_TYPE_DEPTH_MULTIPLE) {
    groups = -1;
  } else if (groupDepth != HWLOC_TYPE_DEPTH_UNKNOWN) {
    groups = static_cast<int>(hwloc_get_nbobjs_by_depth(m_topology, groupDepth));
  }
  m_errors->addMessage(kDebugHwlocGroups, groups);

  int packageCounter = 0;
  int coreCounter = 0;
  int unitCounter = 0;
  iterateHwlocChildren(hwloc_get_root_obj(m_topology), 0, packageCounter, coreCounter, unitCounter);

  _setProcessorName(probe.cpuVendor);

  // A synthetic topology is not this machine's, so comparing is pointless.
  if (probe.syntheticTopology.empty()) {
    const int detected = static_cast<int>(m_processors.size());
    const int system = static_cast<int>(std::thread::hardware_concurrency());
    // The standard library returns 0 when it can't tell the number of processors, so 0 is not a
    // mismatch.
    if (system != 0 && system != detected) {
      m_errors->addMessage(kDebugConfiguredMismatch, detected, system);
      m_errors->addMessage(kDebugOnlineMismatch, detected, system);
    }
  }
}

// Returns 0, or the number of the message that the caller should report. After either failure
// m_topology is null again, which is what the destructor and the binding methods test.
int kx_processors_impl::_makeTopology(const kx_processors_probe& probe) {
  if (hwloc_topology_init(&m_topology) != 0) {
    m_topology = nullptr;
    return kTopologyInitFailed;
  }
  // hwloc takes the component, source and flag settings only between init and load, so all of them
  // come before the load below.
  bool configured = true;
  if (probe.syntheticTopology.empty()) {
    // The x86 component reads each processor's CPUID by binding the calling
    // thread to every processor in turn; on a busy server each forced move
    // waits behind that processor's work, which costs a one-thread search
    // more than its own CPU time. The operating system's own description
    // gives the packages, cores and units we number; without the component
    // only cache details go, which we do not read.
    hwloc_topology_set_components(m_topology, HWLOC_TOPOLOGY_COMPONENTS_FLAG_BLACKLIST, "x86");
  } else {
    configured = hwloc_topology_set_synthetic(m_topology, probe.syntheticTopology.c_str()) == 0;
    // hwloc treats a synthetic topology as foreign, and binding calls on it report success without
    // binding anything. The flag makes them reach the real system.
    if (configured && probe.bindOnThisSystem) {
      configured = hwloc_topology_set_flags(m_topology, HWLOC_TOPOLOGY_FLAG_IS_THISSYSTEM) == 0;
    }
  }
  if (!configured || hwloc_topology_load(m_topology) != 0) {
    hwloc_topology_destroy(m_topology);
    m_topology = nullptr;
    return kTopologyLoadFailed;
  }
  return 0;
}

// Walks the tree depth first. The counters are shared by reference, read on the way down and
// raised on the way up, so the ids are positions in the walk, not the system's own numbers. Core
// ids restart in each package and thread ids in each core. With two packages of two cores with two
// units each, the fourth unit visited gets package 0, core 1, thread 1, and the fifth gets package
// 1, core 0, thread 0.
void kx_processors_impl::iterateHwlocChildren(hwloc_obj_t object, int depth, int& packageCounter,
                                              int& coreCounter, int& unitCounter) {
  // Objects without an operating-system number show it as -1.
  m_errors->addMessage(kDebugWalk, hwloc_obj_type_string(object->type),
                       static_cast<int>(object->os_index), depth, packageCounter, coreCounter);

  switch (object->type) {
    case HWLOC_OBJ_PACKAGE:
      coreCounter = 0;
      break;
    case HWLOC_OBJ_CORE:
      unitCounter = 0;
      break;
    case HWLOC_OBJ_PU: {
      processor unit;
      unit.packageId = packageCounter;
      unit.coreId = coreCounter;
      unit.threadId = unitCounter;
      unit.valid = true;
      // Core ids restart with each package, so every package can have a primary unit of its own,
      // not just the first.
      unit.primary = unit.coreId == 0 && unit.threadId == 0;
      // This set is owned by the topology and must not be freed through the unit.
      unit.cpuset = object->complete_cpuset;
      // The key is the operating system's number, the one callers pass in. It need not follow the
      // order of the walk.
      m_processors[static_cast<int>(object->os_index)] = unit;
      break;
    }
    default:
      break;
  }

  // Processing units hang only below the CPU-side children; memory, I/O and
  // misc children would not change the numbering.
  for (unsigned int i = 0; i < object->arity; ++i) {
    iterateHwlocChildren(object->children[i], depth + 1, packageCounter, coreCounter, unitCounter);
  }

  // Raised only after the children are done, so that all units below an object see the same number
  // for it.
  switch (object->type) {
    case HWLOC_OBJ_PACKAGE:
      ++packageCounter;
      break;
    case HWLOC_OBJ_CORE:
      ++coreCounter;
      break;
    case HWLOC_OBJ_PU:
      ++unitCounter;
      break;
    default:
      break;
  }
}

void kx_processors_impl::_setProcessorName(const std::optional<std::string>& cpuVendor) {
  m_errors->addMessage(kDebugAboutToNameMaker);
  // A vendor given by the probe replaces the machine's own, even when it is an empty string, which
  // then leaves the processor unnamed.
  const int maker =
      cpuVendor.has_value() ? chipManufacturerFromVendor(*cpuVendor) : getChipManufacturer();
  bool named = true;
  if (maker == kChipIntel) {
    bool hyperThreading = false;
    for (const auto& [number, unit] : m_processors) {
      // Thread ids start at 0 in each core, so any other id means that some core has a second
      // unit. The map must therefore be filled before this runs.
      if (unit.threadId != 0) hyperThreading = true;
    }
    m_threadingStatus = hyperThreading ? 1 : 3;
    m_processorName = "Intel";
    m_threadingText =
        hyperThreading ? "hyper-threading enabled" : "hyper-threading disabled in bios";
    m_threadingText += ", ";
  } else if (maker == kChipAmd) {
    m_threadingStatus = 0;
    m_processorName = "AMD";
    m_threadingText.clear();
  } else {
    m_threadingStatus = 0;
    m_processorName.clear();
    m_threadingText.clear();
    named = false;
  }
  // -1 asks for the package of the first processor in the map. An Intel package with four cores of
  // two units each gives "hyper-threading enabled, quad core"; an AMD one with eight cores gives
  // "8 core".
  if (named) m_threadingText += coreText(getNumCoresPerPackage(-1));
  m_errors->addMessage(kDebugProcessorName, m_processorName.c_str(), m_threadingText.c_str());
}

void kx_processors_impl::logSummary() const {
  // Every summary row has the same severity; skip the counting when none is kept.
  if (!m_errors->wouldLog(kSummaryLogicalOnSystem)) return;
  const int logical = static_cast<int>(m_processors.size());
  std::set<int> packages;
  // Units of one package repeat its id, and the set counts it once.
  for (const auto& [number, unit] : m_processors) packages.insert(unit.packageId);

  m_errors->addMessage(kSummaryLogicalOnSystem, logical);
  m_errors->addMessage(kSummaryLogicalAvailable, logical);
  m_errors->addMessage(kSummaryGroups, m_groupCount);
  m_errors->addMessage(kSummaryName, m_processorName.c_str());
  m_errors->addMessage(kSummaryProcessAffinity, yesNo(m_processAffinitySupported));
  m_errors->addMessage(kSummaryUseProcesses, yesNo(m_useProcesses));
  m_errors->addMessage(kSummaryPackages, static_cast<int>(packages.size()));
  // Package ids start at 0, so this is the first package walked; with an empty map the count is 0
  // and no warning is left.
  m_errors->addMessage(kSummaryLogicalPerPackage, getNumLogicalPerPackage(0));
  // Counted without the query's warning, which after a failed detection would
  // otherwise become the list's last entry and hide the detection error.
  m_errors->addMessage(kSummaryCoresPerPackage, countCores(firstPackageId()));
  m_errors->addMessage(kSummaryThreadingText, m_threadingText.c_str());
  m_errors->addMessage(kSummaryThreadingStatus, m_threadingStatus);
  m_errors->addMessage(kSummaryHeading);
  for (const auto& [number, unit] : m_processors) {
    m_errors->addMessage(kSummaryRow, number, unit.packageId, unit.valid ? unit.coreId : -1,
                         unit.valid ? unit.threadId : -1, trueFalse(unit.primary),
                         trueFalse(!unit.primary));
  }
}

// Returns null for an unknown number and reports nothing, so each caller picks its own message.
// The pointer refers into the map and holds as long as the map is not changed.
const kx_processors_impl::processor* kx_processors_impl::find(int logicalNumber) const {
  const auto found = m_processors.find(logicalNumber);
  return found == m_processors.end() ? nullptr : &found->second;
}

// The -1 for an empty map matches no unit, so countCores gives 0 for it.
int kx_processors_impl::firstPackageId() const {
  return m_processors.empty() ? -1 : m_processors.begin()->second.packageId;
}

// Units that share a core repeat its id, so the ids are collected in a set: eight units on four
// cores give 4. An unknown package gives 0.
int kx_processors_impl::countCores(int packageId) const {
  std::set<int> cores;
  for (const auto& [number, unit] : m_processors) {
    if (unit.packageId == packageId) cores.insert(unit.coreId);
  }
  return static_cast<int>(cores.size());
}

int kx_processors_impl::getCoreId(int logicalNumber) const {
  const processor* unit = find(logicalNumber);
  if (unit == nullptr) {
    m_errors->addMessage(kInvalidLogicalNumber, logicalNumber, kProcessorQueryLine);
    return -1;
  }
  return unit->valid ? unit->coreId : -1;
}

int kx_processors_impl::getPackageId(int logicalNumber) const {
  const processor* unit = find(logicalNumber);
  if (unit == nullptr) {
    m_errors->addMessage(kInvalidLogicalNumber, logicalNumber, kPackageQueryLine);
    return -1;
  }
  // Unlike the core id, the package id is returned without looking at the unit's valid flag.
  return unit->packageId;
}

std::vector<int> kx_processors_impl::getLogicalProcessors() const {
  std::vector<int> numbers;
  numbers.reserve(m_processors.size());
  // The numbers are not sorted here; their ascending order comes from the order of the map.
  for (const auto& [number, unit] : m_processors) numbers.push_back(number);
  return numbers;
}

bool kx_processors_impl::isLogicalProcessorValid(int logicalNumber) const {
  const processor* unit = find(logicalNumber);
  if (unit == nullptr) {
    m_errors->addMessage(kInvalidLogicalNumber, logicalNumber, kProcessorQueryLine);
    return false;
  }
  return unit->valid;
}

// A packageId of -1 stands for the package of the first processor in the map. A package without
// cores gives 0 and a warning.
int kx_processors_impl::getNumCoresPerPackage(int packageId) const {
  const int package = packageId == -1 ? firstPackageId() : packageId;
  const int cores = countCores(package);
  if (cores == 0) {
    // The warning carries the number as the caller gave it, so a query with -1 on an empty map
    // reports -1.
    m_errors->addMessage(kInvalidPackageNumber, packageId, kCoresPerPackageQueryLine);
  }
  return cores;
}

// Here -1 has no special meaning: it is compared like any other id, and a package without units
// gives 0 without a warning.
int kx_processors_impl::getNumLogicalPerPackage(int packageId) const {
  int units = 0;
  for (const auto& [number, unit] : m_processors) {
    if (unit.packageId == packageId) ++units;
  }
  return units;
}

bool kx_processors_impl::bindThreadToProcessor(int logicalNumber) const {
  const processor* unit = find(logicalNumber);
  // A recorded unit implies a loaded topology.
  if (unit == nullptr || m_topology == nullptr) {
    m_errors->addMessage(kBindInvalidProcessor, logicalNumber);
    return false;
  }
  // errno is cleared so that an old value is not reported, and copied right after the call because
  // later calls, such as the /proc lookup in currentThreadNumber, may change it.
  errno = 0;
  const int result = hwloc_set_cpubind(m_topology, unit->cpuset, HWLOC_CPUBIND_THREAD);
  const int error = errno;
  if (result == 0) {
    // Finding the thread number reads /proc, so a successful binding does it only when the message
    // would be kept.
    if (m_errors->wouldLog(kDebugBindingThread)) {
      // The thread number is passed as a pointer-typed value for the message; it is not an address
      // and must not be followed.
      const void* thread =
          reinterpret_cast<const void*>(static_cast<std::intptr_t>(currentThreadNumber()));
      m_errors->addMessage(kDebugBindingThread, thread, logicalNumber);
    }
    return true;
  }
  m_errors->addMessage(kBindThreadFailed, currentThreadNumber(), logicalNumber, result, error);
  return false;
}

// Binds the process to the union of the given processors' sets. An unknown number is warned about
// and left out of the union, while the others still count.
void kx_processors_impl::bindProcessToProcessors(const std::vector<int>& logicalNumbers) const {
  if (!m_processAffinitySupported) return;
  hwloc_bitmap_t set = hwloc_bitmap_alloc();
  if (set == nullptr) return;
  std::string text;
  for (const int number : logicalNumbers) {
    const processor* unit = find(number);
    if (unit == nullptr) {
      m_errors->addMessage(kBindInvalidProcessor, number);
    } else {
      hwloc_bitmap_or(set, set, unit->cpuset);
    }
    // The text lists every number asked for, known or not, followed by the resulting set: 0 and 2,
    // each with only its own bit, give "0 2 0x00000005".
    text += std::to_string(number);
    text += ' ';
  }
  // The extra character holds the terminator; a longer set is cut off in the messages, but the
  // binding uses the whole set.
  std::array<char, kBitmapTextLength + 1> setText{};
  hwloc_bitmap_snprintf(setText.data(), setText.size(), set);
  text += setText.data();
  m_errors->addMessage(kDebugBindingProcess, text.c_str());
  // Without a topology nothing was detected and there is nothing to bind to.
  if (m_topology != nullptr) {
    errno = 0;
    const int result = hwloc_set_cpubind(m_topology, set, HWLOC_CPUBIND_PROCESS);
    const int error = errno;
    if (result != 0) m_errors->addMessage(kBindProcessFailed, setText.data(), result, error);
  }
  // The set is this method's own, unlike the units' sets. No return lies between its successful
  // allocation and this line, so it is freed on success and failure alike.
  hwloc_bitmap_free(set);
}

}  // namespace tessolin
