/*
 * Defines the attributes of the protocol kinds and the content that goes beyond them. Multiplex
 * settings add a list of texts, and precursor settings add two values shared with the integration
 * settings. Those values are read into the precursor first, then moved by setIntegration once the
 * integration settings are known; from then on the accessors go to whichever place is current.
 */
#include "kxparser/configfiles/quantitation/kx_quant_protocol_kinds.h"

#include <array>
#include <cstddef>

namespace tessolin {

namespace {

using quant_attributes::Field;
using quant_attributes::Kind;

constexpr std::array<Field, 2> kReporterFields = {{
    {"reporter_tol", Kind::text, "0.1", 0, false},
    {"reporter_tol_unit", Kind::text, "Da", 0, false},
}};

constexpr std::array<Field, 1> kPrecursorFields = {{
    {"allow_mass_time_match", Kind::boolean, "", 0, false},
}};

// Read from the precursor of version 1 documents only.
constexpr std::array<Field, 2> kPrecursorSharedFields = {{
    {"all_charge_states", Kind::boolean, "", 0, false},
    {"allow_elution_shift", Kind::boolean, "", 0, false},
}};
// These are row positions in kPrecursorSharedFields, so reordering that table requires changing
// them as well.
constexpr std::size_t kPrecursorAllChargeStates = 0;
constexpr std::size_t kPrecursorAllowElutionShift = 1;

constexpr std::array<Field, 4> kMultiplexFields = {{
    {"exclude_internal_label", Kind::boolean, "", 1, false},
    {"ion_intensity_threshold", Kind::text, "0.1", 0, false},
    {"exclude_isobaric_fragments", Kind::boolean, "", 1, false},
    {"min_ion_pairs", Kind::integer, "", 4, false},
}};

constexpr std::array<Field, 0> kReplicateFields = {};

// The last column is true for the rows that count as present after every read.
constexpr std::array<Field, 5> kAverageFields = {{
    {"num_peptides", Kind::integer, "", 3, true},
    {"selection", Kind::text, "unique_sequence", 0, true},
    {"reference_accession", Kind::text, "", 0, true},
    {"reference_amount", Kind::text, "0.0", 0, true},
    {"reference_database", Kind::text, "", 0, false},
}};

constexpr const char* kIonSeries = "ion_series";

}  // namespace

kx_quant_reporter::kx_quant_reporter() : kx_quant_settings(kReporterFields) {}

kx_quant_replicate::kx_quant_replicate() : kx_quant_settings(kReplicateFields) {}

kx_quant_average::kx_quant_average() : kx_quant_settings(kAverageFields) {}

kx_quant_multiplex::kx_quant_multiplex() : kx_quant_settings(kMultiplexFields) {}

bool kx_quant_multiplex::loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                                        const kxparser_internal::kx_XMLElement& element) {
  // Emptied first, since the loop appends and a second load would otherwise add to the old series.
  m_ionSeries.clear();
  kxparser_internal::kx_XMLChildList list = helper->getChildList(element, kIonSeries);
  // The state is tested before the list is asked for its end, so an error stops the loop. There is
  // no return inside it, which guarantees that the list is released below. Two children with the
  // texts "x" and "y" give a vector of "x", "y"; no children give an empty one.
  for (int position = helper->listFirst(list); helper->isOk() && !helper->listAtEnd(list, position);
       helper->listNext(list, position)) {
    m_ionSeries.push_back(helper->getText(helper->listItem(list, position)));
  }
  helper->releaseChildList(list);
  return helper->isOk();
}

bool kx_quant_multiplex::saveOwnContent(kxparser_internal::kx_XMLHelper* helper,
                                        const kxparser_internal::kx_XMLElement& element) const {
  for (const std::string& series : m_ionSeries) {
    const kxparser_internal::kx_XMLElement child = helper->createChildElement(element, kIonSeries);
    if (child.isNull() || !helper->isOk()) return false;
    // An error here is noticed by the check after the next child is created, or for the last
    // series by the final isOk.
    helper->setText(child, series.c_str());
  }
  return helper->isOk();
}

// Two separate sets: the base works on the precursor's own attribute, while m_shared is filled
// only by loadOwnContent and the setters.
kx_quant_precursor::kx_quant_precursor()
    : kx_quant_settings(kPrecursorFields), m_shared(kPrecursorSharedFields) {}

kx_quant_precursor::kx_quant_precursor(const kx_quant_precursor& other)
    : kx_quant_settings(other), m_shared(kPrecursorSharedFields) {
  // Asked through the accessors because a linked precursor has moved its values away. If
  // "all_charge_states" was read as true and then linked, other.m_shared no longer has it, but the
  // live integration settings still report true. Absent values are skipped so that they stay
  // absent in the copy.
  if (other.hasAllChargeStates()) m_shared.setFlag(kPrecursorAllChargeStates, other.getAllChargeStates());
  if (other.hasAllowElutionShift()) {
    m_shared.setFlag(kPrecursorAllowElutionShift, other.getAllowElutionShift());
  }
}

bool kx_quant_precursor::loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                                        const kxparser_internal::kx_XMLElement& element) {
  const kxparser_internal::kx_XMLElement root = helper->getRootElement();
  if (root.isNull() || !helper->isOk()) return false;
  const std::string majorVersion = helper->getAttribute(root, "majorVersion", true, "");
  if (!helper->isOk()) return false;
  // Done before the version test, so values from an earlier version 1 load do not survive reading
  // a newer document.
  for (std::size_t i = 0; i < kPrecursorSharedFields.size(); ++i) m_shared.clear(i);
  // An exact text comparison: "1" reads on, while "2" or "1.0" ends here as a success without the
  // shared values.
  if (majorVersion != "1") return true;
  return m_shared.load(helper, element);
}

void kx_quant_precursor::setIntegration(std::weak_ptr<kx_quant_integration> integration) {
  // Holding the shared_ptr keeps the target alive for the whole move.
  const std::shared_ptr<kx_quant_integration> target = integration.lock();
  // Moving values onto the settings they are already read from would clear
  // them.
  if (target && target != m_integration.lock()) {
    // A value present here replaces the target's; an absent one leaves the target alone. For an
    // unlinked precursor holding true, the target is set to true, the own copy is cleared, and
    // after the link the getter reads true from the target.
    if (hasAllChargeStates()) {
      target->setAllChargeStates(getAllChargeStates());
      clearAllChargeStates();
    }
    if (hasAllowElutionShift()) {
      target->setAllowElutionShift(getAllowElutionShift());
      clearAllowElutionShift();
    }
  }
  // Has to come last: the accessors above must still answer from the old source, and the clearing
  // must not reach the new target.
  m_integration = std::move(integration);
}

// Locked once, so the settings cannot expire between the test and the call. While they live their
// answer counts alone, even if the own copy says otherwise.
bool kx_quant_precursor::hasAllChargeStates() const {
  const auto integration = m_integration.lock();
  return integration ? integration->hasAllChargeStates() : m_shared.has(kPrecursorAllChargeStates);
}

bool kx_quant_precursor::getAllChargeStates() const {
  const auto integration = m_integration.lock();
  return integration ? integration->getAllChargeStates() : m_shared.flag(kPrecursorAllChargeStates);
}

// Writing both places lets a value set here outlast the integration settings: once they expire,
// the getter finds it in the own copy.
void kx_quant_precursor::setAllChargeStates(bool value) {
  if (const auto integration = m_integration.lock()) integration->setAllChargeStates(value);
  m_shared.setFlag(kPrecursorAllChargeStates, value);
}

// Both places again, or an old own copy would reappear after the settings expire.
void kx_quant_precursor::clearAllChargeStates() {
  if (const auto integration = m_integration.lock()) integration->clearAllChargeStates();
  m_shared.clear(kPrecursorAllChargeStates);
}

bool kx_quant_precursor::hasAllowElutionShift() const {
  const auto integration = m_integration.lock();
  return integration ? integration->hasAllowElutionShift() : m_shared.has(kPrecursorAllowElutionShift);
}

bool kx_quant_precursor::getAllowElutionShift() const {
  const auto integration = m_integration.lock();
  return integration ? integration->getAllowElutionShift() : m_shared.flag(kPrecursorAllowElutionShift);
}

void kx_quant_precursor::setAllowElutionShift(bool value) {
  if (const auto integration = m_integration.lock()) integration->setAllowElutionShift(value);
  m_shared.setFlag(kPrecursorAllowElutionShift, value);
}

// Independent of the other shared value: clearing or moving one leaves the other as it is.
void kx_quant_precursor::clearAllowElutionShift() {
  if (const auto integration = m_integration.lock()) integration->clearAllowElutionShift();
  m_shared.clear(kPrecursorAllowElutionShift);
}

}  // namespace tessolin
