// The result lists' view of a search context's current entry (residues
// from the context's entry description, accession from its iterator), and
// the context's current result list, for the scorers of
// group_inputs_from_chunk.
//
// Kept apart from the scorer because the iterator array's headers and the
// match scorer's each declare their own crosslink pair type.
#pragma once

#include "nph_korvex/results/match_interfaces.h"

namespace korvex {

class CResultsBase;
class SearchContext;
class seqIterateExtra;

// A context without an owner reads no database: its entry is named by the
// accession "TEST".
class ContextEntryView final : public EntryDescription {
 public:
  ContextEntryView(seqIterateExtra* owner, SearchContext& context)
      : m_owner(owner), m_context(context) {}
  std::string_view residues() const override;
  const char* accession() const override;
  int accessionWidth() const override;
  int entryNumber() const override;
  int frame() const override;
  int geneticCode() const override;
  const Substitutions& substitutions() const override { return m_none; }

 private:
  seqIterateExtra* m_owner;
  SearchContext& m_context;
  Substitutions m_none;
};

CResultsBase* currentResultsOf(seqIterateExtra& owner);

}  // namespace korvex
