// The work of processor detection: reads the machine's topology with hwloc,
// numbers every processing unit by package, core and thread in the order of a
// depth-first walk, names the processor maker from the cpuid vendor text,
// answers the queries of kx_processors and performs the bindings through
// hwloc. Every message goes to the error list it was given (the owning
// kx_processors). Linux has no processor groups, so there is one group and
// the whole process can always be bound at once.
//
// Thread-safety: as kx_processors. The topology stays loaded for binding and
// the units' CPU sets belong to it.
#pragma once

#include <hwloc.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"

namespace tessolin {

// What detection asks of the machine. The defaults mean this machine; tests
// describe another one.
struct kx_processors_probe {
  // An hwloc synthetic description such as "package:2 core:4 pu:2"; empty
  // for this machine. A description hwloc refuses counts as a failed load.
  std::string syntheticTopology;
  // With a synthetic topology, bind for real instead of through hwloc's
  // do-nothing binding of topologies that are not this machine's.
  bool bindOnThisSystem = false;
  // The 12-character cpuid vendor text; none: ask the processor.
  std::optional<std::string> cpuVendor;
  // Active processor groups as the system reports them; none: this system's.
  std::optional<int> groupCount;
};

// Processor makers as getChipManufacturer tells them.
enum kx_chipmaker : int { kChipOther = 0, kChipIntel = 1, kChipAmd = 2 };

// The maker named by a cpuid vendor text.
int chipManufacturerFromVendor(const std::string& vendor);
// The vendor text of the cpuid instruction's leaf 0 (EBX, EDX, ECX); empty
// where there is no cpuid.
std::string cpuVendorText();
// The maker of this machine's processor.
int getChipManufacturer();

class kx_processors_impl {
 public:
  struct processor {
    int packageId = 0;
    int coreId = 0;
    // The unit's number within its core.
    int threadId = 0;
    bool valid = false;
    // First unit of the first core of its package.
    bool primary = false;
    hwloc_const_cpuset_t cpuset = nullptr;
  };

  // Second numbers of warnings 0x155 and 0x156, naming the query.
  static constexpr int kProcessorQueryLine = 218;
  static constexpr int kPackageQueryLine = 261;
  static constexpr int kCoresPerPackageQueryLine = 283;

  // Detects at once and logs the debug summary; errors must outlive this.
  explicit kx_processors_impl(kx_errs* errors,
                              const kx_processors_probe& probe = kx_processors_probe());
  ~kx_processors_impl();

  kx_processors_impl(const kx_processors_impl&) = delete;
  kx_processors_impl& operator=(const kx_processors_impl&) = delete;

  int getCoreId(int logicalNumber) const;
  int getPackageId(int logicalNumber) const;
  std::vector<int> getLogicalProcessors() const;
  bool isLogicalProcessorValid(int logicalNumber) const;
  bool isProcessAffinitySupported() const { return m_processAffinitySupported; }
  bool bindThreadToProcessor(int logicalNumber) const;
  // Binds every thread of the process to the union of the listed processors;
  // unknown numbers are left out with warning 0x152. Nothing happens when
  // the process can't be bound as a whole.
  void bindProcessToProcessors(const std::vector<int>& logicalNumbers) const;
  // Distinct cores of the package; -1 means the package of the
  // lowest-numbered unit. 0 with warning 0x156 for a package with no unit.
  int getNumCoresPerPackage(int packageId = -1) const;
  // Units of the package.
  int getNumLogicalPerPackage(int packageId) const;

  const std::map<int, processor>& processors() const { return m_processors; }
  int groupCount() const { return m_groupCount; }
  bool useProcesses() const { return m_useProcesses; }
  // 0 when the maker is not Intel; for Intel 1 with hyper-threading, else 3.
  int threadingStatus() const { return m_threadingStatus; }
  // "Intel", "AMD" or empty.
  const std::string& processorName() const { return m_processorName; }
  // E.g. "hyper-threading enabled, quad core".
  const std::string& threadingText() const { return m_threadingText; }

 private:
  void _detect(const kx_processors_probe& probe);
  // The topology made and loaded, or the number of the message that says
  // why not (no topology then).
  int _makeTopology(const kx_processors_probe& probe);
  void iterateHwlocChildren(hwloc_obj_t object, int depth, int& packageCounter, int& coreCounter,
                            int& unitCounter);
  // Names the maker from the probe's vendor text, or the processor's.
  void _setProcessorName(const std::optional<std::string>& cpuVendor);
  void logSummary() const;
  // The query's answers without warnings; -1 when there is no such package.
  int firstPackageId() const;
  int countCores(int packageId) const;
  const processor* find(int logicalNumber) const;

  kx_errs* m_errors;
  std::map<int, processor> m_processors;
  int m_groupCount = 1;
  bool m_processAffinitySupported = true;
  bool m_useProcesses = false;
  int m_threadingStatus = 0;
  std::string m_processorName;
  std::string m_threadingText;
  hwloc_topology_t m_topology = nullptr;
};

}  // namespace tessolin
