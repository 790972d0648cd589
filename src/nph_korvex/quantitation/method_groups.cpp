/*
 * Collects the members of a quantitation method's groups and reports conflicts as newcomers are
 * announced. An open component group compares each announced entry with the members it holds, and
 * the accepted entry is handed over afterwards through addModification. The exclusive group also
 * builds up its labelled sites there, which it later compares with those of another finished
 * group.
 */
#include "nph_korvex/quantitation/method_groups.h"

#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/quantitation/kx_quant_component.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/quantitation/method_messages.h"

namespace korvex {

using tessolin::kx_modification;

// Only an existing group can receive this call, so the announcement itself means that a second
// group is starting.
void CMethodVariableGroup::beginMethodVariableGroup() {
  reportMethodMessage(516, __LINE__, __FILE__);
}

void CMethodFixedGroup::beginMethodFixedGroup() { reportMethodMessage(518, __LINE__, __FILE__); }

void CComponentVariableGroup::addModification(
    std::unique_ptr<CComponentVariableModification> entry) {
  m_members.push_back(std::move(entry));
}

void CComponentVariableGroup::visitComponentVariableModification(
    CComponentVariableModification* entry) {
  if (!m_open) return;
  for (const auto& member : m_members) {
    reportModificationNameClash(*member, *entry, __LINE__, __FILE__);
  }
}

void CComponentExclusiveGroup::addModification(
    std::unique_ptr<CComponentExclusiveModification> entry) {
  // The sites must be read before entry is moved into the list below. An entry without a
  // modification is stored but adds no site.
  if (const kx_modification* modification = entry->modification()) {
    const int type = modification->getModificationType();
    switch (type) {
      case kx_modification::kResidues:
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
          if (modification->isResidueModified(letter)) {
            m_residues[static_cast<unsigned char>(letter)] = true;
          }
        }
        break;
      case kx_modification::kNterm:
      case kx_modification::kProteinNterm:
      case kx_modification::kResiduesNterm:
      case kx_modification::kResiduesProteinNterm:
        // All four N-terminal types set the same flag, so a protein N-terminus and a peptide
        // N-terminus count as equal in the later comparison.
        m_nTerminus = true;
        break;
      case kx_modification::kCterm:
      case kx_modification::kProteinCterm:
      case kx_modification::kResiduesCterm:
      case kx_modification::kResiduesProteinCterm:
        m_cTerminus = true;
        break;
      default:
        break;
    }
  }
  m_members.push_back(std::move(entry));
}

void CComponentExclusiveGroup::visitComponentExclusiveModification(
    CComponentExclusiveModification* entry) {
  if (!m_open) return;
  for (const auto& member : m_members) {
    // Names are compared only when both entries carry a label; the specificity check runs for
    // every pair.
    if (!member->isUnmodified() && !entry->isUnmodified()) {
      reportModificationNameClash(*member, *entry, __LINE__, __FILE__);
    }
    member->reportSpecificityConflict(*entry, 479);
  }
}

void CComponentExclusiveGroup::endComponentExclusiveGroup(CComponentExclusiveGroup* group) {
  // A group that is itself registered also hears its own end, and has nothing to compare then.
  if (group == this) return;
  if (m_nTerminus != group->m_nTerminus) reportSearchMessage(523, __LINE__, __FILE__);
  if (m_cTerminus != group->m_cTerminus) reportSearchMessage(523, __LINE__, __FILE__);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const auto index = static_cast<unsigned char>(letter);
    // One message per differing letter: labels on K and R against K alone give one, for R.
    if (m_residues[index] != group->m_residues[index]) {
      reportMethodMessage(523, __LINE__, __FILE__);
    }
  }
}

CComponent::CComponent(std::string name, const tessolin::kx_quant_component* configuration)
    : m_name(std::move(name)),
      m_configuration(configuration),
      m_hasIsotopes(configuration != nullptr && configuration->getNumberOfIsotopes() > 0) {}

CComponentExclusiveGroup& CComponent::useExclusiveGroup() {
  // Made on first use and returned again afterwards, so members of a repeated group join the
  // earlier ones.
  if (!m_exclusive) m_exclusive = std::make_unique<CComponentExclusiveGroup>();
  return *m_exclusive;
}

CComponentVariableGroup& CComponent::useVariableGroup() {
  if (!m_variable) m_variable = std::make_unique<CComponentVariableGroup>();
  return *m_variable;
}

}  // namespace korvex
