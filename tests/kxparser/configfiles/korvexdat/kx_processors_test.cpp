#include "kxparser/configfiles/korvexdat/kx_processors.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <hwloc.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_processors_impl.h"

namespace tessolin {
namespace {

constexpr const char* kTwoQuadCoreHyperThreaded = "package:2 core:4 pu:2";
// Units whose numbers no machine has, so that real binding to them fails.
constexpr const char* kMissingUnits = "package:1 pu:2(indexes=4000,4001)";

kx_processors_probe syntheticProbe(const std::string& topology,
                                   const std::string& vendor = "GenuineIntel") {
  kx_processors_probe probe;
  probe.syntheticTopology = topology;
  probe.cpuVendor = vendor;
  return probe;
}

std::vector<std::string> textsOf(const kx_errs& list, int number) {
  std::vector<std::string> texts;
  for (int i = 1; i <= list.count(); ++i) {
    if (list.numberAt(i) == number) texts.push_back(list.textAt(i));
  }
  return texts;
}

TEST(KxProcessorsTest, SyntheticTopologyNumbersPackagesCoresAndThreads) {
  kx_processors detector(syntheticProbe(kTwoQuadCoreHyperThreaded));

  EXPECT_EQ(detector.count(), 0);  // debug messages are below the default level
  std::vector<int> expected;
  for (int n = 0; n < 16; ++n) expected.push_back(n);
  ASSERT_EQ(detector.getLogicalProcessors(), expected);

  for (const auto& [number, unit] : detector.impl().processors()) {
    SCOPED_TRACE(number);
    EXPECT_EQ(detector.getPackageId(number), number / 8);
    EXPECT_EQ(detector.getCoreId(number), number % 8 / 2);
    EXPECT_EQ(unit.threadId, number % 2);
    EXPECT_TRUE(detector.isLogicalProcessorValid(number));
    EXPECT_EQ(unit.primary, number % 8 == 0);
    EXPECT_EQ(hwloc_bitmap_first(unit.cpuset), number);
  }
  EXPECT_EQ(detector.impl().getNumCoresPerPackage(-1), 4);
  EXPECT_EQ(detector.impl().getNumCoresPerPackage(1), 4);
  EXPECT_EQ(detector.impl().getNumLogicalPerPackage(1), 8);
  EXPECT_TRUE(detector.isProcessAffinitySupported());
  EXPECT_EQ(detector.impl().groupCount(), 1);
  EXPECT_FALSE(detector.impl().useProcesses());
  EXPECT_EQ(detector.count(), 0);
}

struct MakerCase {
  const char* topology;
  const char* vendor;
  const char* name;
  const char* threadingText;
  int threadingStatus;
};

class KxProcessorsMakerTest : public testing::TestWithParam<MakerCase> {};

TEST_P(KxProcessorsMakerTest, NamesMakerThreadingAndCores) {
  const MakerCase& c = GetParam();
  kx_processors detector(syntheticProbe(c.topology, c.vendor));

  EXPECT_EQ(detector.impl().processorName(), c.name);
  EXPECT_EQ(detector.impl().threadingText(), c.threadingText);
  EXPECT_EQ(detector.impl().threadingStatus(), c.threadingStatus);
  EXPECT_TRUE(detector.isOk());
}

INSTANTIATE_TEST_SUITE_P(
    Vendors, KxProcessorsMakerTest,
    testing::Values(MakerCase{kTwoQuadCoreHyperThreaded, "GenuineIntel", "Intel",
                              "hyper-threading enabled, quad core", 1},
                    MakerCase{"package:1 core:2 pu:1", "GenuineIntel", "Intel",
                              "hyper-threading disabled in bios, dual core", 3},
                    MakerCase{"package:2 core:6 pu:1", "AuthenticAMD", "AMD", "6 core", 0},
                    MakerCase{"package:1 core:1 pu:2", "AuthenticAMD", "AMD", "single core", 0},
                    MakerCase{kTwoQuadCoreHyperThreaded, "HygonGenuine", "", "", 0},
                    MakerCase{kTwoQuadCoreHyperThreaded, "", "", "", 0}));

TEST(KxProcessorsTest, ChipManufacturerFromVendorText) {
  EXPECT_EQ(chipManufacturerFromVendor("GenuineIntel"), kChipIntel);
  EXPECT_EQ(chipManufacturerFromVendor("AuthenticAMD"), kChipAmd);
  EXPECT_EQ(chipManufacturerFromVendor("GenuineIntel "), kChipOther);
  EXPECT_EQ(chipManufacturerFromVendor(""), kChipOther);
#if defined(__x86_64__)
  EXPECT_EQ(cpuVendorText().size(), 12u);
#endif
}

struct UnknownNumberCase {
  const char* query;
  int (*ask)(kx_processors&);
  int answer;
  int warning;
  const char* text;
};

class KxProcessorsUnknownNumberTest : public testing::TestWithParam<UnknownNumberCase> {};

TEST_P(KxProcessorsUnknownNumberTest, AnswersNotFoundWithWarning) {
  const UnknownNumberCase& c = GetParam();
  kx_processors detector(syntheticProbe(kTwoQuadCoreHyperThreaded));

  EXPECT_EQ(c.ask(detector), c.answer);
  ASSERT_EQ(detector.count(), 1);
  EXPECT_EQ(detector.lastNumber(), c.warning);
  EXPECT_EQ(detector.lastText(), c.text);
  EXPECT_TRUE(detector.isOk());  // warnings only
}

INSTANTIATE_TEST_SUITE_P(
    Queries, KxProcessorsUnknownNumberTest,
    testing::Values(
        UnknownNumberCase{"core", [](kx_processors& d) { return d.getCoreId(16); }, -1, 0x155,
                          "Warning: Request for information about invalid logical cpu number: "
                          "16 at line: 218."},
        UnknownNumberCase{"package", [](kx_processors& d) { return d.getPackageId(-3); }, -1, 0x155,
                          "Warning: Request for information about invalid logical cpu number: "
                          "-3 at line: 261."},
        UnknownNumberCase{
            "valid", [](kx_processors& d) { return int{d.isLogicalProcessorValid(99)}; }, 0, 0x155,
            "Warning: Request for information about invalid logical cpu number: "
            "99 at line: 218."},
        UnknownNumberCase{
            "cores", [](kx_processors& d) { return d.impl().getNumCoresPerPackage(2); }, 0, 0x156,
            "Warning: Request for information about invalid cpu package number: "
            "2 at line: 283."},
        UnknownNumberCase{"bind", [](kx_processors& d) { return int{d.bindThreadToProcessor(16)}; },
                          0, 0x152, "Warning: Failed to bind invalid processor number: 16."}),
    [](const testing::TestParamInfo<UnknownNumberCase>& info) { return info.param.query; });

TEST(KxProcessorsTest, FailedLoadLeavesOnlyTheErrorAndNoProcessors) {
  kx_processors detector(syntheticProbe("no such topology"));

  ASSERT_EQ(detector.count(), 1);
  EXPECT_FALSE(detector.isOk());
  EXPECT_EQ(detector.lastNumber(), 0x151);
  EXPECT_EQ(detector.getLastErrorString(),
            "Failed to determine details about processors. (Call to hwloc_topology_load failed).");
  EXPECT_TRUE(detector.getLogicalProcessors().empty());
  EXPECT_FALSE(detector.isLogicalProcessorValid(0));
  EXPECT_FALSE(detector.bindThreadToProcessor(0));
  EXPECT_EQ(detector.lastNumber(), 0x152);
  EXPECT_EQ(detector.impl().processorName(), "");
}

TEST(KxProcessorsTest, DebugLevelShowsNameWalkAndSummary) {
  kx_errs list(6, false);
  kx_processors_impl detector(&list, syntheticProbe(kTwoQuadCoreHyperThreaded));

  EXPECT_EQ(textsOf(list, 0x10165),
            std::vector<std::string>{"Debug: processor name: Intel, hyperthreading: "
                                     "hyper-threading enabled, quad core."});
  // One walk line per object: the machine, 2 packages, 8 cores and 16 units.
  EXPECT_EQ(textsOf(list, 0x10161).size(), 27u);
  EXPECT_EQ(textsOf(list, 0x10174),
            std::vector<std::string>{"Debug: Process Affinity supported           : yes"});
  EXPECT_EQ(textsOf(list, 0x10178),
            std::vector<std::string>{"Debug: Number of cores per physical cpu     : 4"});
  const std::vector<std::string> rows = textsOf(list, 0x1017D);
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[8], "Debug:       8 :           1 /       0 /     0 / true    / false  ");
  EXPECT_EQ(rows[9], "Debug:       9 :           1 /       0 /     1 / false   / true   ");
}

TEST(KxProcessorsTest, ProcessBindingSkipsUnknownNumbersAndShowsTheSet) {
  kx_errs list(6, false);
  kx_processors_impl detector(&list, syntheticProbe(kTwoQuadCoreHyperThreaded));
  list.clear();

  // Not this machine's topology: hwloc accepts the binding without doing it.
  detector.bindProcessToProcessors({0, 1, 99, 9});

  EXPECT_EQ(textsOf(list, 0x152),
            std::vector<std::string>{"Warning: Failed to bind invalid processor number: 99."});
  EXPECT_EQ(textsOf(list, 0x10166),
            std::vector<std::string>{"Debug: binding processors 0 1 99 9 0x00000203."});
  EXPECT_TRUE(textsOf(list, 0x153).empty());
}

TEST(KxProcessorsTest, TwoProcessorGroupsDisableProcessBinding) {
  kx_processors_probe probe = syntheticProbe(kTwoQuadCoreHyperThreaded);
  probe.groupCount = 2;
  kx_processors detector(probe);

  EXPECT_FALSE(detector.isProcessAffinitySupported());
  detector.impl().bindProcessToProcessors({0, 99});
  EXPECT_EQ(detector.count(), 0);
}

TEST(KxProcessorsTest, RefusedBindingsLeaveWarnings) {
  kx_processors_probe probe = syntheticProbe(kMissingUnits);
  probe.bindOnThisSystem = true;
  kx_processors detector(probe);
  ASSERT_EQ(detector.getLogicalProcessors(), (std::vector<int>{4000, 4001}));

  EXPECT_FALSE(detector.bindThreadToProcessor(4000));
  EXPECT_EQ(detector.lastNumber(), 0x154);
  EXPECT_NE(detector.lastText().find(" to processor 4000. Return -1, errno "), std::string::npos)
      << detector.lastText();

  detector.impl().bindProcessToProcessors({4001});
  EXPECT_EQ(detector.lastNumber(), 0x153);
  EXPECT_EQ(
      detector.lastText().rfind("Warning: Failed to bind process to set of processors (0x", 0), 0u)
      << detector.lastText();
  EXPECT_TRUE(detector.isOk());
}

TEST(KxProcessorsTest, DetectsThisMachine) {
  kx_processors detector;

  EXPECT_TRUE(detector.isOk()) << detector.getLastErrorString();
  const std::vector<int> numbers = detector.getLogicalProcessors();
  ASSERT_FALSE(numbers.empty());
  for (const int number : numbers) {
    EXPECT_TRUE(detector.isLogicalProcessorValid(number));
    EXPECT_GE(detector.getPackageId(number), 0);
    EXPECT_GE(detector.getCoreId(number), 0);
  }
  EXPECT_TRUE(detector.isProcessAffinitySupported());
  EXPECT_GT(detector.impl().getNumCoresPerPackage(-1), 0);
  EXPECT_EQ(detector.count(), 0);
}

// The process's address space now, in bytes; read without allocating, as
// it is read once the heap is full.
std::size_t addressSpaceInUse() {
  char text[64] = {};
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    static_cast<void>(read(fd, text, sizeof text - 1));
    close(fd);
  }
  return std::strtoull(text, nullptr, 10) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The machine detected in a child allowed room bytes beyond the address
// space it has: exits 0 when detected, 1 when detection failed with its
// message, 2 on std::bad_alloc (no handler for failed allocations is
// installed here).
[[noreturn]] void detectWithRoomOf(std::size_t room) {
  const struct rlimit cap = {addressSpaceInUse() + room, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &cap);
  try {
    kx_processors detector;
    std::_Exit(detector.isOk() ? 0 : 1);
  } catch (const std::bad_alloc&) {
    std::_Exit(2);
  }
}

// In a child: the address space capped where it stands and the heap's free
// room used up once; then each room of the sweep tried in a grandchild of
// its own. Writes a byte a room to out: the grandchild's exit code, or 128
// and the signal that ended it.
[[noreturn]] void sweepDetection(int out, const std::vector<std::size_t>& rooms) {
  // hwloc's own components are set up once a process and asserted rather
  // than checked: a topology of this child's keeps them, so that what runs
  // short is the detection's, whichever tests ran before.
  hwloc_topology_t held = nullptr;
  if (hwloc_topology_init(&held) != 0) std::_Exit(3);
  // The heap grown page by page rather than in large steps, so that the
  // room runs out at every allocation in turn along the sweep.
  mallopt(M_TOP_PAD, 0);
  const struct rlimit cap = {addressSpaceInUse(), RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &cap);
  for (const std::size_t size : {std::size_t{65536}, std::size_t{4096}, std::size_t{256},
                                 std::size_t{32}}) {
    while (std::malloc(size) != nullptr) {
    }
  }
  for (const std::size_t room : rooms) {
    const pid_t child = fork();
    if (child == 0) detectWithRoomOf(room);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) std::_Exit(4);
    const unsigned char ending = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (write(out, &ending, 1) != 1) std::_Exit(5);
  }
  std::_Exit(0);
}

// hwloc reads through allocations it failed to get: short of memory at any
// point of its set-up, detection ends as a failed allocation does, never on
// a fault.
TEST(KxProcessorsTest, DetectionShortOfMemoryAnywhereEndsAsAFailedAllocation) {
#ifdef KORVEX_SANITIZED_PROGRAM
  GTEST_SKIP() << "the sanitizer's allocator ends the process when it finds no memory";
#endif
  // Page by page while the heap can still grow in place; then wider, where
  // a heap that cannot grows by separate mappings of a megabyte at least.
  std::vector<std::size_t> rooms;
  for (std::size_t room = 0; room <= 256 * 1024; room += 4096) rooms.push_back(room);
  for (std::size_t room = 512 * 1024; room <= 8 * 1024 * 1024; room *= 2) rooms.push_back(room);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const pid_t sweeper = fork();
  ASSERT_GE(sweeper, 0);
  if (sweeper == 0) {
    close(pipeEnds[0]);
    sweepDetection(pipeEnds[1], rooms);
  }
  close(pipeEnds[1]);
  std::vector<unsigned char> endings(rooms.size());
  std::size_t got = 0;
  for (ssize_t n = 1; n > 0 && got < endings.size(); got += static_cast<std::size_t>(n)) {
    n = read(pipeEnds[0], endings.data() + got, endings.size() - got);
    if (n <= 0) break;
  }
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(sweeper, &status, 0), sweeper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sweep itself failed";
  ASSERT_EQ(got, rooms.size());
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    EXPECT_LT(endings[i], 128) << "ended by signal " << endings[i] - 128 << " with "
                               << rooms[i] << " bytes of room";
  }
  // The sweep reaches from too little memory to enough.
  EXPECT_NE(std::count(endings.begin(), endings.end(), 0), 0);
  EXPECT_NE(std::count(endings.begin(), endings.end(), 2), 0);
}

TEST(KxProcessorsTest, BindsAThreadToAProcessorItMayUse) {
  kx_processors detector;
  hwloc_topology_t topology = nullptr;
  ASSERT_EQ(hwloc_topology_init(&topology), 0);
  ASSERT_EQ(hwloc_topology_load(topology), 0);

  // A thread of its own, so the test's threads keep their affinity.
  bool bound = false;
  int chosen = -1;
  int boundTo = -2;
  int weight = 0;
  std::thread worker([&] {
    hwloc_bitmap_t set = hwloc_bitmap_alloc();
    if (hwloc_get_cpubind(topology, set, HWLOC_CPUBIND_THREAD) == 0) {
      for (const int number : detector.getLogicalProcessors()) {
        if (hwloc_bitmap_isset(set, static_cast<unsigned>(number))) {
          chosen = number;
          break;
        }
      }
    }
    if (chosen >= 0) {
      bound = detector.bindThreadToProcessor(chosen);
      if (hwloc_get_cpubind(topology, set, HWLOC_CPUBIND_THREAD) == 0) {
        boundTo = hwloc_bitmap_first(set);
        weight = hwloc_bitmap_weight(set);
      }
    }
    hwloc_bitmap_free(set);
  });
  worker.join();
  hwloc_topology_destroy(topology);

  ASSERT_GE(chosen, 0);
  EXPECT_TRUE(bound) << detector.getLastErrorString();
  EXPECT_EQ(boundTo, chosen);
  EXPECT_EQ(weight, 1);
  EXPECT_EQ(detector.count(), 0);
}

}  // namespace
}  // namespace tessolin
