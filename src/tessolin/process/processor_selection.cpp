/*
 * Decides which logical processors the engine uses and which one each search thread gets. One
 * shared selection is created on first request, from a probe registered beforehand or else from
 * the default detector. selectProcessors then fills it from the configuration: first the overall
 * set, then a list for each database slot. getProcessorForThread reads those lists, so it yields
 * -1 until they have been filled.
 */
#include "tessolin/process/processor_selection.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kxparser/configfiles/korvexdat/kx_databases.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_dbprocessors.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/korvexdat/kx_processoroptions.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

// The mutex guards both other fields. Once selectionMade is true, a new probe could no longer
// reach the selection, so it is refused.
struct ProbeChoice {
  std::mutex mutex;
  std::optional<kx_processors_probe> probe;
  bool selectionMade = false;
};

ProbeChoice& probeChoice() {
  static ProbeChoice choice;
  return choice;
}

// The processors a database entry names, or none when one of them is not
// selected (each such processor is reported).
std::optional<std::vector<std::int32_t>> databaseList(const kx_dbprocessors& entry,
                                                      const std::vector<std::int32_t>& selected) {
  std::vector<std::int32_t> list;
  bool acceptable = true;
  for (int i = 0; i < entry.getNumberOfProcessors(); ++i) {
    const int processor = entry.getProcessor(i);
    // The binary search relies on selected being ascending, which holds because selectProcessors
    // fills it from a std::set.
    if (processor < 0 || !std::binary_search(selected.begin(), selected.end(), processor)) {
      errorReporter().report(151, -1, __LINE__, __FILE__, processor, entry.getDatabaseName());
      // The loop goes on after a bad processor so that one run reports them all.
      acceptable = false;
    }
    list.push_back(processor);
  }
  if (!acceptable) return std::nullopt;
  return list;
}

}  // namespace

ProcessorSelection::ProcessorSelection() = default;

ProcessorSelection::ProcessorSelection(const kx_processors_probe& probe) : m_detector(probe) {}

ProcessorSelection& getProcessorSelection() {
  // Never destroyed: a fatal report may end the process while worker threads
  // still ask about processors.
  static ProcessorSelection* const selection = [] {
    // This initializer runs once. Marking the selection as made and reading the probe under one
    // lock means that a concurrent useProcessorProbe either takes effect here or returns false.
    ProbeChoice& choice = probeChoice();
    std::lock_guard lock(choice.mutex);
    choice.selectionMade = true;
    return choice.probe ? new ProcessorSelection(*choice.probe) : new ProcessorSelection();
  }();
  return *selection;
}

bool useProcessorProbe(const kx_processors_probe& probe) {
  ProbeChoice& choice = probeChoice();
  std::lock_guard lock(choice.mutex);
  if (choice.selectionMade) return false;
  // A later call before the selection is made replaces the earlier probe.
  choice.probe = probe;
  return true;
}

void selectProcessors(ProcessorSelection& selection, kx_datfile& configuration) {
  kx_processors& detector = selection.m_detector;
  if (!detector.isOk()) {
    errorReporter().report(405, -1, __LINE__, __FILE__, detector.getLastErrorString());
  }

  const kx_databases& databases = *configuration.getDatabases();
  const kx_processoroptions& processors = *configuration.getProcessorOptions();
  // The larger of the two numbers is used, so every configured database has a slot even when the
  // configured maximum is lower.
  const int slots = std::max(databases.getNumberOfDatabases(),
                             configuration.getKorvexOptions()->getMaxDatabases());

  std::set<std::int32_t> taken;
  bool faulty = false;
  for (int i = 0; i < processors.getNumberOfProcessorSet(); ++i) {
    const int processor = processors.getProcessorSet(i);
    if (!detector.isLogicalProcessorValid(processor)) {
      errorReporter().report(148, -1, __LINE__, __FILE__, processor);
      faulty = true;
      continue;
    }
    taken.insert(processor);
  }
  // One invalid processor widens the choice to everything detected. With processors 0 to 3
  // present, a configured 1 and 3 gives {1, 3}, but 1 and 9 reports 9 and gives {0, 1, 2, 3}.
  if (taken.empty() || faulty) {
    for (const int processor : detector.getLogicalProcessors()) taken.insert(processor);
  }

  // The set has removed duplicates and sorted the numbers. Each slot starts with the full
  // selection, which stays in force for databases without an acceptable entry of their own.
  selection.m_selected.assign(taken.begin(), taken.end());
  selection.m_databaseLists.assign(static_cast<std::size_t>(std::max(slots, 0)),
                                   selection.m_selected);

  for (int i = 0; i < processors.getNumberOfDatabaseEntries(); ++i) {
    const kx_dbprocessors& entry = *processors.getDatabaseProcessors(i);
    const std::string name = entry.getDatabaseName();
    const int index = databases.findDatabase(name.c_str(), false);
    if (index < 0 || index >= slots) continue;
    // A rejected entry leaves the slot's default untouched; an accepted one replaces it in the
    // order the entry gives, duplicates included.
    if (auto list = databaseList(entry, selection.m_selected)) {
      selection.m_databaseLists[static_cast<std::size_t>(index)] = std::move(*list);
    }
  }
}

void bindProcessToSelectedProcessors(ProcessorSelection& selection) {
  const std::vector<std::int32_t>& selected = selection.selected();
  selection.detector().impl().bindProcessToProcessors(
      std::vector<int>(selected.begin(), selected.end()));
}

std::int32_t getProcessorForThread(const ProcessorSelection& selection, int databaseIndex,
                                   int threadIndex) {
  const auto& lists = selection.databaseLists();
  // -1 is the value that CThread::bindToProcessor takes as no binding.
  if (databaseIndex < 0 || static_cast<std::size_t>(databaseIndex) >= lists.size()) return -1;
  const std::vector<std::int32_t>& list = lists[static_cast<std::size_t>(databaseIndex)];
  if (list.empty()) return -1;
  // A negative thread index still lands inside the list.
  const long long length = static_cast<long long>(list.size());
  // Threads go round the list in turn, and the second remainder brings negative indexes into
  // range. With four processors, thread 5 gets slot 1; thread -1 gives -1, then 3 after adding 4,
  // so slot 3.
  const long long slot = ((static_cast<long long>(threadIndex) % length) + length) % length;
  return list[static_cast<std::size_t>(slot)];
}

}  // namespace tessolin
