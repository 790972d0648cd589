// The logical processors the engine's threads run on. The Processors section
// of korvex.dat may restrict the engine to a ProcessorSet and give single
// databases their own processors; selectProcessors turns that and the
// machine's detected processors into one selected list for the whole process
// and one list per database slot, from which search thread i of database d
// takes its processor in turn (getProcessorForThread). The process has one
// ProcessorSelection, which also owns its one processor-detection object.
//
// Thread-safety: selectProcessors and bindProcessToSelectedProcessors run on
// the driver's thread before search threads exist; afterwards the lists are
// only read, without a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_processors.h"
#include "kxparser/configfiles/korvexdat/kx_processors_impl.h"

namespace tessolin {

class kx_datfile;

class ProcessorSelection {
 public:
  // Detects this machine's processors.
  ProcessorSelection();
  // Detects what the probe describes (tests use synthetic topologies).
  explicit ProcessorSelection(const kx_processors_probe& probe);
  ProcessorSelection(const ProcessorSelection&) = delete;
  ProcessorSelection& operator=(const ProcessorSelection&) = delete;

  kx_processors& detector() { return m_detector; }
  const kx_processors& detector() const { return m_detector; }
  // Empty until selectProcessors has run.
  const std::vector<std::vector<std::int32_t>>& databaseLists() const { return m_databaseLists; }
  // Ascending, without duplicates.
  const std::vector<std::int32_t>& selected() const { return m_selected; }

 private:
  friend void selectProcessors(ProcessorSelection& selection, kx_datfile& configuration);

  kx_processors m_detector;
  std::vector<std::vector<std::int32_t>> m_databaseLists;
  std::vector<std::int32_t> m_selected;
};

// The process's selection, made (and the machine's processors detected) on
// the first call; safe against concurrent first calls.
ProcessorSelection& getProcessorSelection();

// Makes the process's selection detect what probe describes instead of this
// machine. Only before the first getProcessorSelection; false afterwards.
// Tests use it to run the thread wrapper against another topology.
bool useProcessorProbe(const kx_processors_probe& probe);

// Rebuilds both lists from the Processors, Databases and Options sections of
// configuration. Reports message 405 when detection failed, 148 for each
// ProcessorSet entry that is no processor here (the selection is then the
// whole machine), and 151 for each processor of a database entry outside the
// selection (that database then keeps the whole selection).
void selectProcessors(ProcessorSelection& selection, kx_datfile& configuration);

// Binds every thread of the process to the selected processors.
void bindProcessToSelectedProcessors(ProcessorSelection& selection);

// The processor of thread threadIndex of database databaseIndex: the
// database's list taken in turn; -1 for a database index outside the slots or
// an empty list (the thread is then not bound).
std::int32_t getProcessorForThread(const ProcessorSelection& selection, int databaseIndex,
                                   int threadIndex);

}  // namespace tessolin
