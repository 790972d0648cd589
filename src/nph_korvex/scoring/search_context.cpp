#include "nph_korvex/scoring/search_context.h"

#include <algorithm>
#include <string_view>

#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/pmf_inputs.h"
#include "nph_korvex/scoring/pmf_model.h"
#include "nph_korvex/scoring/protein_score.h"
#include "nph_korvex/util/seq_iterate_extra.h"

namespace korvex {

SearchContext::SearchContext(seqIterateExtra* owner, const GroupSearchInputs& inputs)
    : m_owner(owner), m_inputs(inputs) {
  auto entry = std::make_unique<CSequenceInfo>();
  entry->init(inputs.entry);
  m_entry = entry.get();
  // The iterator's entries are described straight into this description.
  if (owner != nullptr) {
    owner->setSequenceInfo(std::move(entry));
  } else {
    m_ownEntry = std::move(entry);
  }
  m_ruleSets = ruleSetsFor(inputs.entry.rules);
  if (inputs.model != nullptr && inputs.protein != nullptr) {
    m_proteinScorer = std::make_unique<ProteinScorer>(*inputs.model, *inputs.protein);
  }
}

SearchContext::~SearchContext() {
  if (m_temps) m_temps->freeBuffers();
}

bool SearchContext::openDatabase(std::int32_t longestEntry, bool nucleicAcid) {
  m_nucleicAcid = nucleicAcid;
  m_entry->openDatabase(longestEntry);
  if (nucleicAcid && m_inputs.geneticCode != nullptr) {
    m_translator = std::make_unique<CDnaTranslator>(m_inputs.geneticCode, m_inputs.maxWindow);
  } else {
    m_translator.reset();
  }
  if (m_owner != nullptr) m_progress = m_owner->progress();
  if (m_inputs.temps.context == nullptr) return true;
  if (!m_temps) m_temps = std::make_unique<CThreadLocalTemps>();
  const int group = m_owner != nullptr ? m_owner->modGroup() : 0;
  return m_temps->init(m_inputs.temps, m_inputs.ionScoring, group,
                       static_cast<std::int32_t>(m_inputs.queries.size()),
                       m_inputs.slotEnumerators, m_inputs.tempsOptions, m_inputs.keepFragments);
}

void SearchContext::prepareChunk() {
  m_scratch.reserve(m_inputs.maxMods, m_inputs.maxClasses, m_inputs.queries.size());
  m_match.entry = m_entry;
  m_match.queries = m_inputs.queries;
  m_match.massSets = m_inputs.massSets;
  m_match.limits = m_inputs.limits;
  m_match.services = m_inputs.services;
  if (m_servicesSelf != nullptr) m_match.services.self = m_servicesSelf;
}

FrameSource SearchContext::frameSource() const {
  FrameSource source;
  if (m_owner == nullptr) return source;
  tessolin::CSeqIterator& it = m_owner->iterator();
  source.nucleotides = it.getRealResidues();
  source.length = it.getRawLength();
  source.frame = it.getFrame();
  return source;
}

bool SearchContext::searchCurrentEntry(bool errorTolerantPass, CResultsBase* results) {
  m_results = results != nullptr ? results : (m_owner != nullptr ? m_owner->currentResults() : nullptr);
  if (m_results == nullptr) return false;
  m_results->reset();
  m_match.results = m_results;
  m_match.workRecord = m_results->getWorkRecord();
  m_match.limits.errorTolerantPass = errorTolerantPass;
  DispatchFlags flags = m_inputs.dispatch;
  flags.translated = m_nucleicAcid;
  const bool withRules = m_inputs.entry.rules != nullptr || (m_owner != nullptr && m_owner->crosslinkPass());
  const bool matched = withRules
                           ? searchEntryWithRules(*this, flags, m_ruleSets, errorTolerantPass, m_progress)
                           : searchEntry(*this, flags);
  if (m_owner != nullptr) m_owner->setProgress(m_progress);
  return matched;
}

void SearchContext::buildFragments(const CleaveRulePair* pair) {
  const bool partner = m_owner != nullptr && m_owner->crosslinkSlot() != nullptr && m_owner->crosslinkPass();
  m_entry->buildFragments(pair, m_inputs.recordPmfSites, partner);
}

bool SearchContext::sinkMatch(void* self, const PeptideSpan& candidate, std::int32_t missed,
                              std::int32_t massSet) {
  auto* context = static_cast<SearchContext*>(self);
  const GroupSearchInputs& in = context->m_inputs;
  if (in.prepareCandidate != nullptr) {
    in.prepareCandidate(in.prepareSelf, *context->m_entry, candidate, massSet);
  }
  return matchPeptideToQueries(context->m_match, context->m_scratch, candidate, missed, massSet);
}

bool SearchContext::digest(const RoutineChoice& choice, const CleaveRulePair* pair,
                           bool errorTolerant) {
  // The digester keeps references only for this call; binding it anew per
  // routine costs nothing and keeps the chunk's spans current.
  EntryDigester digester(*m_entry, m_inputs.digestion, m_inputs.filters,
                         CandidateSink{this, &SearchContext::sinkMatch, nullptr}, &m_progress);
  const FrameSource source = frameSource();
  switch (choice.routine) {
    case DigestRoutine::kSpecific:
      if (choice.withVariants && m_translator) {
        m_translator->setSequence(*m_entry);
        digester.useNucleotideVariants(m_translator.get(), &source);
      }
      return digester.digestSpecific(pair);
    case DigestRoutine::kSemiSpecific:
      return digester.digestSemiSpecific(pair);
    case DigestRoutine::kSemiSpecificFast:
      return digester.digestSemiSpecificFast(pair);
    case DigestRoutine::kNoEnzymeFast:
      return digester.digestNoEnzymeFast();
    case DigestRoutine::kNucleotideVariants:
      if (!m_translator) return digester.digestNoEnzyme();
      m_translator->setSequence(*m_entry);
      return digester.digestNucleotideVariants(*m_translator, source, pair, errorTolerant);
    case DigestRoutine::kNoEnzyme:
      break;
  }
  return digester.digestNoEnzyme();
}

void SearchContext::assignProteinToMatches(bool) {
  // The protein mass of this entry; the terminal groups are the scorer's.
  double nTerm = m_inputs.proteinNTermMass;
  double cTerm = m_inputs.proteinCTermMass;
  if (m_inputs.protein != nullptr) {
    nTerm = m_inputs.protein->proteinNTermMass;
    cTerm = m_inputs.protein->proteinCTermMass;
  }
  const std::int32_t n = m_entry->length;
  const std::uint32_t sum = n > 0 ? m_entry->residueSum(0, n - 1) : 0;
  m_proteinMass = proteinMassDa(sum, m_entry->wrapCount, nTerm, cTerm);
  if (auto* results = dynamic_cast<CSeqIterateResults*>(m_results)) {
    fillNewOccurrences(*results);
  }
}

// The occurrences this entry added are the trailing ones still without a
// candidate count: they get the query's count in this entry and the
// protein's mass.
void SearchContext::fillNewOccurrences(CSeqIterateResults& results) const {
  const CProteinWorkRecord* record = results.getWorkRecord();
  for (int q = 0; q < results.queryCount(); ++q) {
    if (!results.changed(q)) continue;
    const std::int32_t count =
        record != nullptr && static_cast<std::size_t>(q) < record->queries.size()
            ? record->queries[static_cast<std::size_t>(q)].matchFlags
            : 0;
    for (CPeptideMatch* match : results.ranks(q)) {
      if (match == nullptr) continue;
      const std::span<Occurrence> occurrences = match->occurrences();
      for (auto it = occurrences.rbegin(); it != occurrences.rend() && it->candidateCount == -1;
           ++it) {
        it->candidateCount = count;
        it->proteinMass = m_proteinMass;
      }
    }
  }
}

void SearchContext::scoreProtein() {
  auto* results = dynamic_cast<CSeqIterateResults*>(m_results);
  if (!m_proteinScorer || m_inputs.pmfQueries == nullptr || results == nullptr) return;
  ProteinEntry e;
  e.length = m_entry->length;
  e.entryNumber = m_entry->entryNumber;
  e.frame = m_entry->frame;
  e.geneticCode = m_entry->geneticCode;
  e.residueSum = e.length > 0 ? m_entry->residueSum(0, e.length - 1) : 0;
  e.wraps = m_entry->wrapCount;
  CProteinWorkRecord* record = results->getWorkRecord();
  m_proteinScorer->scoreEntryProtein(e, *m_inputs.pmfQueries, *results, nullptr);
  // A record the hit list kept hands back another spare; only then is the
  // accession worth a copy. The block's first accession names the entry.
  if (record != nullptr && results->getWorkRecord() != record && m_owner != nullptr &&
      m_owner->iterator().getTitleBlock() != nullptr) {
    const tessolin::CSeqIterator& it = m_owner->iterator();
    const std::string_view block(it.getTitleBlock(),
                                 static_cast<std::size_t>(std::max(0, it.getTitleBlockLength())));
    record->accession.assign(block.substr(0, block.find('\0')));
  }
}

void SearchContext::countEntryWithoutMatch() {
  if (auto* results = dynamic_cast<CSeqIterateResults*>(m_results)) {
    korvex::countEntryWithoutMatch(*results, m_inputs.intensityIterations);
  }
}

}  // namespace korvex
