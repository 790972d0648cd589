/*
 * Supplies the attribute tables, the deep copying and the list input and output of the
 * normalisation settings. Each constructor hands a one-row table to its base class, which works on
 * the attribute from it, while the two lists are read and written here.
 */
#include "kxparser/configfiles/quantitation/kx_quant_normalisation.h"

#include <array>

namespace tessolin {

namespace {

using quant_attributes::Field;
using quant_attributes::Kind;

constexpr std::array<Field, 1> kNormalisationMethodField = {{{"method", Kind::text, "", 0, false}}};
// The entry class reads its value from position 0, so the text attribute has to stay in the first
// row.
constexpr std::array<Field, 1> kSequenceField = {{{"sequence", Kind::text, "", 0, false}}};
constexpr std::array<Field, 1> kAccessionField = {{{"accession", Kind::text, "", 0, false}}};

}  // namespace

kx_quant_normalisation_peptide::kx_quant_normalisation_peptide()
    : kx_quant_normalisation_entry(kSequenceField) {}

kx_quant_normalisation_protein::kx_quant_normalisation_protein()
    : kx_quant_normalisation_entry(kAccessionField) {}

kx_quant_normalisation::kx_quant_normalisation() : kx_quant_settings(kNormalisationMethodField) {}

// Written out because the lists sit in unique_ptr members, which have no copy; each object ends up
// owning its own lists.
kx_quant_normalisation::kx_quant_normalisation(const kx_quant_normalisation& other)
    : kx_quant_settings(other),
      m_peptides(umod_xml::copyItem(other.m_peptides)),
      m_proteins(umod_xml::copyItem(other.m_proteins)) {}

kx_quant_normalisation& kx_quant_normalisation::operator=(const kx_quant_normalisation& other) {
  if (&other == this) return *this;
  kx_quant_settings::operator=(other);
  m_peptides = umod_xml::copyItem(other.m_peptides);
  m_proteins = umod_xml::copyItem(other.m_proteins);
  return *this;
}

// Peptides come first, and if they fail the proteins are not tried, so the protein list of an
// earlier load can remain after a false result.
bool kx_quant_normalisation::loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                                            const kxparser_internal::kx_XMLElement& element) {
  return umod_xml::readFirstChild(helper, element, "peptides", m_peptides) &&
         umod_xml::readFirstChild(helper, element, "proteins", m_proteins);
}

bool kx_quant_normalisation::saveOwnContent(kxparser_internal::kx_XMLHelper* helper,
                                            const kxparser_internal::kx_XMLElement& element) const {
  return umod_xml::writeChild(helper, element, "peptides", m_peptides) &&
         umod_xml::writeChild(helper, element, "proteins", m_proteins);
}

}  // namespace tessolin
