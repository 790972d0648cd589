/*
 * Decides what happens when two modifications of one search meet. A registered entry receives each
 * newcomer through a visit method, all of which lead to meet; that puts the pair in source order
 * and hands it to applyPairRule. The rule picks among name check, specificity check,
 * exclusive-label check and silent refusal. Conflicts go out as search messages, while a refusal
 * is left in the process-wide entryRefused flag for the code that announced the newcomer.
 */
#include "nph_korvex/quantitation/mod_entry.h"

#include <utility>

#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"

namespace korvex {

namespace {

using tessolin::kx_modification;

// Types that combine residues with a terminus count here and in involvesResidues as well, so one
// modification can be tested both ways.
bool onNSide(int type) {
  return type == kx_modification::kNterm || type == kx_modification::kProteinNterm ||
         type == kx_modification::kResiduesNterm || type == kx_modification::kResiduesProteinNterm;
}

bool onCSide(int type) {
  return type == kx_modification::kCterm || type == kx_modification::kProteinCterm ||
         type == kx_modification::kResiduesCterm || type == kx_modification::kResiduesProteinCterm;
}

bool involvesResidues(int type) {
  // Relies on the order of the type values: each one from kResiduesNterm upwards must be a type
  // that names residues.
  return type == kx_modification::kResidues || type >= kx_modification::kResiduesNterm;
}

void nameCheck(const CModEntry& first, const CModEntry& second) {
  reportModificationNameClash(first, second, __LINE__, __FILE__);
}

void nameAndSpecificityCheck(const CModEntry& first, const CModEntry& second) {
  nameCheck(first, second);
  first.reportSpecificityConflict(second, 479);
}

// The rule of one pair; first is the entry that the rule names first.
void applyPairRule(const CModEntry& first, const CModEntry& second) {
  using S = ModEntrySource;
  // The caller has ordered the pair, so a is never greater than b. Each block below can therefore
  // leave out sources lower than its own.
  const S a = first.source();
  const S b = second.source();
  if (a == S::kComponentExclusive) {
    switch (b) {
      case S::kComponentExclusive:
        if (first.isLocalDefinition() || second.isLocalDefinition()) nameCheck(first, second);
        return;
      case S::kFormFixed:
      case S::kMethodFixed:
        // Unmodified entries usually have an empty name, which says nothing about identity, so
        // they are judged by specificity alone.
        if (!first.isUnmodified()) nameCheck(first, second);
        first.reportSpecificityConflict(second, 479);
        return;
      default:
        // Reached for the variable sources: component, form and method. multiSiteMods is read at
        // the moment of meeting, whereas the constrain setting was stored in the entry.
        first.checkExclusivePair(second, getSearchParameters(first.context()).multiSiteMods);
        return;
    }
  }
  if (a == S::kComponentVariable) {
    switch (b) {
      case S::kComponentVariable:
        // Checked when exactly one of the two is a local definition; two regular entries, or two
        // local ones, may share a name.
        if (first.isLocalDefinition() != second.isLocalDefinition()) nameCheck(first, second);
        return;
      case S::kFormFixed:
      case S::kMethodFixed:
        nameAndSpecificityCheck(first, second);
        return;
      case S::kFormVariable:
        refuseSameModification(first, second);
        return;
      default:
        nameCheck(first, second);
        return;
    }
  }
  if (a == S::kFormVariable && b == S::kMethodVariable) {
    refuseSameModification(first, second);
    return;
  }
  // A fixed entry of either origin against a method entry or a form fixed one gets both checks.
  // Against a form variable entry the name check at the end is all that applies.
  const bool fixedFirst = a == S::kFormFixed || a == S::kMethodFixed;
  const bool secondNotFormVariable = b != S::kFormVariable;
  if (fixedFirst && secondNotFormVariable) {
    nameAndSpecificityCheck(first, second);
    return;
  }
  nameCheck(first, second);
}

}  // namespace

CModEntry::CModEntry(CGlobalContext* context, std::string name, int kind,
                     kx_modification* modification)
    : m_context(context), m_name(std::move(name)), m_kind(kind), m_modification(modification) {}

// Defined here, where kx_modification is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
CModEntry::~CModEntry() = default;

std::string CModEntry::displayName() const {
  if (isUnmodified() && m_name.empty()) return "Unmodified residue or terminus";
  return m_name;
}

void CModEntry::reportSpecificityConflict(const CModEntry& other, int number) const {
  if (!specificitiesOverlap(modification(), other.modification())) return;
  const std::string mine = displayName();
  const std::string theirs = other.displayName();
  switch (number) {
    case 541:
      reportSearchMessage(541, __LINE__, __FILE__, mine, theirs);
      break;
    case 553:
      reportSearchMessage(553, __LINE__, __FILE__, mine, theirs);
      break;
    default:
      reportSearchMessage(479, __LINE__, __FILE__, mine, theirs);
      break;
  }
}

// Both overlap messages can come from one pair: with multiSiteMods off and the search not
// constrained, an overlap gives 553 and then 541. With multiSiteMods on and the search
// constrained, only the names are compared.
void CModEntry::checkExclusivePair(const CModEntry& other, bool multiSiteMods) const {
  if (!isUnmodified()) nameCheck(*this, other);
  if (!multiSiteMods) reportSpecificityConflict(other, 553);
  const auto* exclusive = dynamic_cast<const CComponentExclusiveModification*>(this);
  if (exclusive == nullptr || !exclusive->constrainSearch()) reportSpecificityConflict(other, 541);
}

void CModEntry::meet(const CModEntry& newcomer) {
  // The rule names the entry of the lower source first; of two of one
  // source the earlier, which is this one.
  if (newcomer.source() < source()) {
    applyPairRule(newcomer, *this);
  } else {
    applyPairRule(*this, newcomer);
  }
}

void CModEntry::visitFormVariableModification(CFormVariableModification* entry) { meet(*entry); }
void CModEntry::visitFormFixedModification(CFormFixedModification* entry) { meet(*entry); }
void CModEntry::visitFormGroupVariableModification(CFormVariableModification* entry) {
  meet(*entry);
}
void CModEntry::visitMethodVariableModification(CMethodVariableModification* entry) {
  meet(*entry);
}
void CModEntry::visitMethodFixedModification(CMethodFixedModification* entry) { meet(*entry); }
void CModEntry::visitComponentVariableModification(CComponentVariableModification* entry) {
  meet(*entry);
}
void CModEntry::visitComponentExclusiveModification(CComponentExclusiveModification* entry) {
  meet(*entry);
}

CComponentExclusiveModification::CComponentExclusiveModification(CGlobalContext* context,
                                                                 std::string name, int kind,
                                                                 bool constrainSearch,
                                                                 kx_modification* modification)
    : CModEntry(context, std::move(name), kind, modification), m_constrainSearch(constrainSearch) {}

bool specificitiesOverlap(const kx_modification* first, const kx_modification* second) {
  if (first == nullptr || second == nullptr) return false;
  const int a = first->getModificationType();
  const int b = second->getModificationType();
  // Sharing a side is enough, whatever the residues: two kResiduesNterm modifications on different
  // letters overlap. Letters are compared only for pairs that share no side, such as kResidues
  // with kResiduesNterm.
  if (onNSide(a) && onNSide(b)) return true;
  if (onCSide(a) && onCSide(b)) return true;
  if (!involvesResidues(a) || !involvesResidues(b)) return false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (first->isResidueModified(letter) && second->isResidueModified(letter)) return true;
  }
  return false;
}

void reportModificationNameClash(const CModEntry& first, const CModEntry& second, int line,
                                 const char* sourceFile) {
  if (first.name() == second.name()) reportSearchMessage(326, line, sourceFile, first.name());
}

void refuseSameModification(const CModEntry& first, const CModEntry& second) {
  if (first.name() == second.name()) setEntryRefused(true);
}

}  // namespace korvex
