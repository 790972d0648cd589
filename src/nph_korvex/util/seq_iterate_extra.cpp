/*
 * Drives one search thread and modification group through the entries of a database and keeps the
 * result lists its matches go to. openDatabase sets up translation and the iterator; after that
 * startEntry hands the current entry's residues to the sequence info, and startDecoyEntry does the
 * same for the decoy made from that entry, so it has to come second. Nucleic acid entries pass
 * through a frame buffer that each translation overwrites. Result lists move between the active
 * set, a pool for reuse and a set-aside store, while m_current points at the active list in use.
 */
#include "nph_korvex/util/seq_iterate_extra.h"

#include <cstring>

#include "nph_korvex/results/seq_iterate_results.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/process/worker_threads.h"
#include "tessolin/seqdb/genetic_codes.h"
#include "tessolin/seqdb/taxonomy_tree.h"

namespace korvex {

using tessolin::runWorkers;

seqIterateExtra::seqIterateExtra(const SearchContextSettings* settings, int threadNumber,
                                 int modGroup)
    : m_settings(settings),
      m_threadNumber(threadNumber),
      m_modGroup(modGroup),
      m_sequenceInfo(std::make_unique<SimpleSequenceInfo>()) {}

seqIterateExtra::~seqIterateExtra() = default;

// The translator made here has no genetic code chosen yet; selectGeneticCode or
// translateCurrentFrame picks one. The buffer is sized for the longest sequence of the database,
// so one allocation serves all its entries.
void seqIterateExtra::prepareDatabase(bool errorTolerant, bool crosslinkPass, int decoyType,
                                      bool nucleicAcid, int longestNucleotides) {
  m_errorTolerant = errorTolerant;
  m_crosslinkPass = crosslinkPass;
  m_decoyType = decoyType;
  if (!nucleicAcid) {
    m_translator.reset();
    m_frameBuffer = {};
    return;
  }
  m_frameBuffer.assign(
      static_cast<std::size_t>(tessolin::CCodonTranslator::frameBufferSize(longestNucleotides)),
      '\0');
  m_translator = std::make_unique<tessolin::CCodonTranslator>(m_settings->geneticCodes);
}

// An empty list is turned into null, so the iterator sees both cases alike.
const std::vector<std::string>* seqIterateExtra::entryList() const {
  const std::vector<std::string>* list = m_settings->entryList;
  return list != nullptr && !list->empty() ? list : nullptr;
}

void seqIterateExtra::openDatabase(bool errorTolerant, bool crosslinkPass,
                                   const DatabaseOpening& opening) {
  using tessolin::CSeqIterator;

  const tessolin::CONTROL_FILE_DB* db = opening.db;
  const bool nucleic =
      db != nullptr && tessolin::loadShared(db->databaseType) == tessolin::kDatabaseNucleicAcid;
  prepareDatabase(errorTolerant, crosslinkPass, opening.decoyType, nucleic,
                  db != nullptr ? tessolin::loadShared(db->longestSequence) : 0);
  m_sharedPosition = opening.sharedPosition;
  setStatus(opening.status);
  // The progress counts the entries of this opening alone: the progress
  // object adds the databases and chunks searched before, so a count
  // carried over would be counted twice.
  setProgress(0);
  // In the crosslink pass the entries are the candidate pairs the provider
  // hands out, not the database's.
  int flags = crosslinkPass ? CSeqIterator::kLibraryMode | CSeqIterator::kFrameLength
                            : CSeqIterator::kFrameLength | CSeqIterator::kReadTaxonomy |
                                  CSeqIterator::kReadTitles | CSeqIterator::kReadResidues;
  if (!crosslinkPass && opening.singleThread) flags |= CSeqIterator::kSequential;
  // Without ion scoring the first thread alone reads the database.
  if (!m_settings->msmsWork && m_threadNumber != 0) return;
  // A context given no first iterator passes its own, and so acts as the first one itself.
  m_iterator.open(m_threadNumber, m_modGroup, db, m_settings->nodeIndex,
                  m_settings->taxonomyRules,
                  opening.taxonomy ? m_settings->taxonomyChoice : nullptr, flags,
                  m_settings->decoySearch, opening.decoyType, m_settings->job,
                  opening.firstIterator != nullptr ? opening.firstIterator : &m_iterator,
                  opening.threadedMarker, opening.counter, opening.firstEntry,
                  m_settings->frameMask, nullptr, opening.lastEntry, entryList(),
                  opening.provider);
  // The true argument keeps the iterator where open left it, so the first entry is not skipped. An
  // iterator already at its end sets status 1, except in a crosslink pass without ion scoring.
  if (!selectGeneticCode(true) && !(crosslinkPass && !m_settings->msmsWork)) setStatus(1);
}

// With advance true the iterator is taken to stand on an entry already; with false, next is called
// here first. Returns false when no entry is left. An entry without taxonomy ids is translated
// under id 1.
bool seqIterateExtra::selectGeneticCode(bool advance) {
  if (!advance && !m_iterator.next(entryList())) return false;
  if (m_iterator.isAtEnd()) return false;
  if (m_translator != nullptr) {
    const std::vector<std::int32_t>& ids = m_iterator.getTaxonomyIds();
    m_translator->selectForTaxonomy(ids.empty() ? 1 : ids.front(), m_settings->taxonomy,
                                    m_settings->job);
  }
  return true;
}

// Needs a translator, so only nucleic acid databases may come here. Returns the translated length;
// the residues stay in m_frameBuffer until the next translation.
int seqIterateExtra::translateCurrentFrame() {
  if (m_translator->codonIndexTable() == nullptr) {
    m_translator->selectForTaxonomy(1, nullptr, m_settings->job);
  }
  return m_translator->translateFrame(m_iterator.getRealResidues(), m_iterator.getRawLength(),
                                      m_iterator.getFrame(), true, m_frameBuffer.data(),
                                      static_cast<int>(m_frameBuffer.size()));
}

int seqIterateExtra::geneticCodeInUse() const {
  return m_translator != nullptr ? m_translator->codeInUse() : 0;
}

void seqIterateExtra::describe(const char* residues, int length) {
  m_entryResidues = residues;
  m_entryLength = length;
  const bool nucleic = isNucleicAcid();
  m_sequenceInfo->setSequence(residues, length, m_iterator.getEntryNumber(),
                              nucleic ? m_iterator.getFrame() : 0, geneticCodeInUse());
}

void seqIterateExtra::selectPassResults() {
  // Lists whose owner did not prepare them are prepared on first use.
  if (m_resultsPending) buildPendingResults();
  // The crosslink pass outranks error tolerance: with both flags set, matches go to the kCrosslink
  // list.
  selectResults(m_crosslinkPass   ? ResultRole::kCrosslink
                : m_errorTolerant ? ResultRole::kErrorTolerant
                                  : ResultRole::kTarget);
}

void seqIterateExtra::startEntry() {
  selectPassResults();
  // Must precede reading the residues, because startDecoyEntry leaves altered ones in the
  // iterator.
  m_iterator.restoreSequence();
  if (isNucleicAcid()) {
    describe(m_frameBuffer.data(), translateCurrentFrame());
    return;
  }
  describe(m_iterator.getResidues(), m_iterator.getFrameLength());
  if (m_settings->crosslinkSearch && !m_crosslinkPass && m_settings->collectingCrosslinks &&
      m_slot != nullptr && m_settings->proteinMass) {
    const char* accession = m_iterator.getTitleBlock();
    // The block need not end in a zero byte, so its length bounds the scan: four bytes holding P,
    // 1, zero, x give width 2. A repeated accession overwrites its earlier mass.
    const std::size_t width =
        accession != nullptr
            ? strnlen(accession, static_cast<std::size_t>(m_iterator.getTitleBlockLength()))
            : 0;
    m_slot->proteinMasses[std::string(accession != nullptr ? accession : "", width)] =
        m_settings->proteinMass(m_entryResidues, m_entryLength, m_settings->massType);
  }
}

void seqIterateExtra::startDecoyEntry() {
  selectResults(ResultRole::kDecoy);
  m_keptPairs.clear();
  // Even decoy types collect the fragments' ranges, odd ones pass an empty list: type 2 fills
  // m_keptPairs, type 3 does not. The fragments are still the target entry's here, as describe
  // runs only at the end.
  if (m_decoyType % 2 == 0) {
    for (const CleavageFragment& f : m_sequenceInfo->cleavageFragments()) {
      // Filler fragments (end before start) mark no peptide; kept as a
      // pair they would make the decoy write before its buffer.
      if (f.start >= 0 && f.start <= f.end) m_keptPairs.emplace_back(f.start, f.end);
    }
  }
  // The decoy has to be built from the translated residues, so the frame is translated afresh and
  // put in the iterator before applyDecoy.
  if (isNucleicAcid()) {
    m_iterator.restoreSequence();
    const int length = translateCurrentFrame();
    m_iterator.setCurrentResidues(m_frameBuffer.data(), length);
  }
  m_iterator.applyDecoy(m_keptPairs);
  describe(m_iterator.getResidues(), m_iterator.getFrameLength());
}

// A role without a list leaves m_current unchanged.
void seqIterateExtra::selectResults(ResultRole role) {
  CResultsBase* list = results(role);
  if (list != nullptr) m_current = list;
}

// Lists already active are kept. A missing one comes from the pool if reuseResults accepts it,
// otherwise from makeResults.
void seqIterateExtra::createResults(bool errorTolerant, bool crosslinkPass, void* crosslinkSource) {
  const auto ensure = [&](ResultRole role) {
    const auto index = static_cast<std::size_t>(role);
    auto& slot = m_results[index];
    if (slot) return;
    auto& kept = m_pool[index];
    if (kept && m_settings->reuseResults && m_settings->reuseResults(role, *kept)) {
      slot = std::move(kept);
      return;
    }
    kept.reset();
    if (m_settings->makeResults) slot = m_settings->makeResults(role);
  };
  if (errorTolerant) {
    ensure(ResultRole::kErrorTolerant);
    if (m_settings->decoySearch) {
      // Emptied first, since ensure would otherwise keep the decoy list with the matches of the
      // earlier pass.
      retire(ResultRole::kDecoy);
      ensure(ResultRole::kDecoy);
    }
    m_current = results(ResultRole::kErrorTolerant);
  } else {
    ensure(ResultRole::kTarget);
    if (m_settings->decoySearch) ensure(ResultRole::kDecoy);
    if (m_settings->librarySearch) ensure(ResultRole::kLibrary);
    m_current = results(ResultRole::kTarget);
  }
  m_crosslinkSource = crosslinkSource;
  if (crosslinkPass) ensure(ResultRole::kCrosslink);
  m_resultsPending = true;
}

// The flag is cleared first, so selectPassResults does not build the ranks again. Empty slots and
// lists of other types fail the cast and are skipped.
void seqIterateExtra::buildPendingResults() {
  m_resultsPending = false;
  for (auto& list : m_results) {
    if (auto* lists = dynamic_cast<CSeqIterateResults*>(list.get())) lists->buildPendingRanks();
  }
}

// Each row is one work item, so a context must not appear in two rows.
void buildPendingResults(std::span<std::vector<std::unique_ptr<seqIterateExtra>>> rows) {
  runWorkers(rows.size(), [rows](std::size_t t) {
    for (const auto& context : rows[t]) {
      if (context) context->buildPendingResults();
    }
  });
}

// m_current is dropped if it points at this list. The list is cleared and pooled only when it is a
// CSeqIterateResults and reuseResults is set; otherwise it is destroyed.
void seqIterateExtra::retire(ResultRole role) {
  const auto index = static_cast<std::size_t>(role);
  auto& list = m_results[index];
  if (!list) return;
  if (m_current == list.get()) m_current = nullptr;
  auto* lists = dynamic_cast<CSeqIterateResults*>(list.get());
  if (lists == nullptr || !m_settings->reuseResults) {
    list.reset();
    return;
  }
  lists->clear(true);
  m_pool[index] = std::move(list);
}

// With free true, active lists are retired and set-aside ones destroyed. With false, the active
// lists move to m_setAside and stay alive there, leaving their slots empty for createResults to
// fill.
void seqIterateExtra::clearResults(bool free) {
  if (free) m_setAside.clear();
  for (int role = 0; role < kResultRoles; ++role) {
    auto& list = m_results[static_cast<std::size_t>(role)];
    if (!list) continue;
    if (free) {
      retire(static_cast<ResultRole>(role));
      continue;
    }
    if (auto* lists = dynamic_cast<CSeqIterateResults*>(list.get())) lists->clear(false);
    m_setAside.push_back(std::move(list));
  }
  m_current = nullptr;
}

void seqIterateExtra::releaseResults() {
  m_current = nullptr;
  for (auto& list : m_results) list.reset();
  for (auto& list : m_pool) list.reset();
  m_setAside.clear();
}

// prepareDatabase must run again before another nucleic acid entry is translated, as the
// translator is gone.
void seqIterateExtra::releaseEntryBuffers() {
  if (m_sequenceInfo) m_sequenceInfo->freeBuffers();
  m_frameBuffer = {};
  m_translator.reset();
  m_keptPairs = {};
}

}  // namespace korvex
