/*
 * Answers the result lists' questions about the entry being scored by asking the search context or
 * its owner's iterator on each call, keeping no copy here.
 */
#include "nph_korvex/scoring/group_inputs_entry_view.h"

#include <algorithm>

#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/util/seq_iterate_extra.h"

namespace korvex {

std::string_view ContextEntryView::residues() const {
  const CSequenceInfo& e = m_context.entry();
  // A negative length gives an empty view; cast straight to size_t it would become a huge one.
  return {e.residues, static_cast<std::size_t>(std::max(0, e.length))};
}

namespace {
constexpr char kOwnEntryAccession[] = "TEST";
}  // namespace

const char* ContextEntryView::accession() const {
  if (m_owner == nullptr) return kOwnEntryAccession;
  const char* title = m_owner->iterator().getTitleBlock();
  return title != nullptr ? title : "";
}

int ContextEntryView::accessionWidth() const {
  // sizeof counts the terminating null, so "TEST" gives 5, in step with the + 1 on the title
  // length below.
  if (m_owner == nullptr) return static_cast<int>(sizeof kOwnEntryAccession);
  return m_owner->iterator().getTitleBlockLength() + 1;
}

int ContextEntryView::entryNumber() const { return m_context.entry().entryNumber; }
int ContextEntryView::frame() const { return m_context.entry().frame; }
int ContextEntryView::geneticCode() const { return m_context.entry().geneticCode; }

CResultsBase* currentResultsOf(seqIterateExtra& owner) { return owner.currentResults(); }

}  // namespace korvex
