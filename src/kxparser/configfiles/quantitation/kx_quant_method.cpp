/*
 * Holds a whole quantitation method behind one Content object and moves it to and from XML.
 * Loading reads the child elements first, ties the protocol to the integration settings once both
 * are there, and takes the attributes last; saving starts with the attributes and then writes the
 * children. Attributes live in a table-driven value set addressed by position, while the getters
 * hand out plain pointers into Content. Copying a method duplicates Content and ties the copied
 * protocol to the copied integration settings.
 */
#include "kxparser/configfiles/quantitation/kx_quant_method.h"

#include <array>
#include <cstddef>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

namespace {

using quant_attributes::Field;
using quant_attributes::Kind;

// The order of the rows matters, because the position constants below index into this table. The
// thresholds are text fields, so "0.05" and "0.0" are held as strings and not as numbers.
constexpr std::array<Field, 10> kMethodFields = {{
    {"name", Kind::text, "", 0, false},
    {"description", Kind::text, "", 0, false},
    {"constrain_search", Kind::boolean, "", 1, false},
    {"protein_ratio_type", Kind::text, "", 0, false},
    {"report_detail", Kind::boolean, "", 1, false},
    {"min_num_peptides", Kind::integer, "", 2, false},
    {"prot_score_type", Kind::text, "", 0, false},
    {"sig_threshold_value", Kind::text, "0.05", 0, false},
    {"show_sub_sets", Kind::text, "0.0", 0, false},
    {"require_bold_red", Kind::boolean, "", 0, false},
}};

// Each constant is the zero-based row of its attribute in kMethodFields: min_num_peptides is the
// sixth row, hence 5. A row inserted or moved above one of these rows means changing the constants
// too, as nothing checks them against the names.
constexpr std::size_t kMethodName = 0;
constexpr std::size_t kMethodDescription = 1;
constexpr std::size_t kMethodConstrainSearch = 2;
constexpr std::size_t kMethodMinNumPeptides = 5;

// Generic so that one callable serves groups, components and ratios, which are separate types with
// a loadFromXml of the same form.
const auto kLoadMethodChild = [](auto& item, auto* helper, const auto& child) {
  return item.loadFromXml(helper, child);
};
const auto kSaveMethodChild = [](const auto& item, auto* helper, const auto& child) {
  return item.saveToXml(helper, child);
};

// Each text of the children of that name, in document order.
bool readTexts(kxparser_internal::kx_XMLHelper* helper,
               const kxparser_internal::kx_XMLElement& element, const char* name,
               std::vector<std::string>& texts) {
  texts.clear();
  kxparser_internal::kx_XMLChildList list = helper->getChildList(element, name);
  // The helper state is tested before each step, so an error ends the loop instead of returning
  // from it, and the list is still released below.
  for (int position = helper->listFirst(list); helper->isOk() && !helper->listAtEnd(list, position);
       helper->listNext(list, position)) {
    texts.push_back(helper->getText(helper->listItem(list, position)));
  }
  // Needed on the failure path as well; the return value then reports the error, while texts keeps
  // whatever was gathered up to that point.
  helper->releaseChildList(list);
  return helper->isOk();
}

bool writeTexts(kxparser_internal::kx_XMLHelper* helper,
                const kxparser_internal::kx_XMLElement& element, const char* name,
                const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (!umod_xml::writeChildText(helper, element, name, text)) return false;
  }
  return helper->isOk();
}

}  // namespace

// Everything a method owns, kept out of the header. The protocol must refer to the integration
// object of the same Content, so code that replaces either of them has to call linkProtocol
// afterwards.
struct kx_quant_method::Content {
  Content() : attributes(kMethodFields) {}
  // Lists of owned objects cannot be copied by plain assignment, so copyItems fills them in the
  // body. The integration settings get a new shared object instead of a second owner of the
  // source's, which keeps the two methods independent.
  Content(const Content& other)
      : groups(),
        attributes(other.attributes),
        exclusions(other.exclusions),
        seqs(other.seqs),
        comp(other.comp),
        hasComp(other.hasComp),
        quality(umod_xml::copyItem(other.quality)),
        integration(other.integration
                        ? std::make_shared<kx_quant_integration>(*other.integration)
                        : nullptr),
        outliers(umod_xml::copyItem(other.outliers)),
        normalisation(umod_xml::copyItem(other.normalisation)),
        protocol(umod_xml::copyItem(other.protocol)) {
    umod_xml::copyItems(groups, other.groups);
    umod_xml::copyItems(components, other.components);
    umod_xml::copyItems(ratios, other.ratios);
    // Comes last because both the integration settings and the protocol must exist; without it the
    // copied protocol would not be tied to this copy's settings.
    linkProtocol();
  }

  void linkProtocol() {
    if (protocol) protocol->setIntegration(integration);
  }

  std::vector<std::unique_ptr<kx_quant_modgroup>> groups;
  std::vector<std::unique_ptr<kx_quant_component>> components;
  std::vector<std::unique_ptr<kx_quant_ratio>> ratios;
  quant_attributes::Values attributes;
  std::vector<std::string> exclusions;
  std::vector<std::string> seqs;
  std::string comp;
  bool hasComp = false;
  std::unique_ptr<kx_quant_quality> quality;
  std::shared_ptr<kx_quant_integration> integration;
  std::unique_ptr<kx_quant_outliers> outliers;
  std::unique_ptr<kx_quant_normalisation> normalisation;
  std::unique_ptr<kx_quant_protocol> protocol;
};

// Content is allocated by both constructors and never released early. As the declared copy
// constructor suppresses an implicit move, moving a method copies it, so m_content stays non-null
// and the other methods use it unchecked.
kx_quant_method::kx_quant_method() : m_content(std::make_unique<Content>()) {}

kx_quant_method::kx_quant_method(const kx_quant_method& other)
    : kx_quant_savable(), m_content(std::make_unique<Content>(*other.m_content)) {}

// Defined here because destroying the unique_ptr needs the complete Content type, which the header
// only declares.
kx_quant_method::~kx_quant_method() = default;

bool kx_quant_method::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                  const kxparser_internal::kx_XMLElement& element) {
  // The load works directly on the live content, with no temporary copy to fall back on. After a
  // false result the object can mix new parts with parts from an earlier load, so a caller should
  // not go on using it as a complete method.
  Content& c = *m_content;
  if (!umod_xml::readChildren(helper, element, "modifications", c.groups, kLoadMethodChild) ||
      !umod_xml::readChildren(helper, element, "component", c.components, kLoadMethodChild) ||
      !umod_xml::readChildren(helper, element, "report_ratio", c.ratios, kLoadMethodChild) ||
      !readTexts(helper, element, "exclusion", c.exclusions) ||
      !readTexts(helper, element, "seq", c.seqs)) {
    return false;
  }
  c.comp.clear();
  c.hasComp = false;
  if (!umod_xml::readChildText(helper, element, "comp", c.comp, c.hasComp) ||
      !umod_xml::readFirstChild(helper, element, "quality", c.quality)) {
    return false;
  }

  c.integration.reset();
  // A protocol left from an earlier load is detached first, so it does not refer to the discarded
  // settings if a later step fails.
  if (c.protocol) c.protocol->setIntegration({});
  // Read into a unique_ptr and then handed to shared ownership. If no object was created, the move
  // leaves c.integration null.
  std::unique_ptr<kx_quant_integration> integration;
  if (!umod_xml::readFirstChild(helper, element, "integration", integration)) return false;
  c.integration = std::move(integration);

  if (!umod_xml::readFirstChild(helper, element, "outliers", c.outliers) ||
      !umod_xml::readFirstChild(helper, element, "normalisation", c.normalisation) ||
      !umod_xml::readFirstChild(helper, element, "protocol", c.protocol)) {
    return false;
  }
  // Has to follow both reads, since reading "protocol" can put a new object in place that knows
  // nothing of the integration settings.
  c.linkProtocol();

  if (!c.attributes.load(helper, element)) return false;
  // Must come after the attribute load, which supplies the text to strip; the stripped name is
  // also what a later save works from.
  c.attributes.setText(kMethodName,
                       kxparser_internal::kx_XMLHelper::stripNonAscii(c.attributes.text(kMethodName)));
  return helper->isOk();
}

bool kx_quant_method::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                const kxparser_internal::kx_XMLElement& element) const {
  const Content& c = *m_content;
  // The chain fixes the output order and stops at the first failed write, leaving the element
  // partly filled. "comp" depends on hasComp and not on its text, so an empty but present "comp"
  // is still written.
  return c.attributes.save(helper, element) &&
         umod_xml::writeChildren(helper, element, "modifications", c.groups, kSaveMethodChild) &&
         umod_xml::writeChildren(helper, element, "component", c.components, kSaveMethodChild) &&
         umod_xml::writeChildren(helper, element, "report_ratio", c.ratios, kSaveMethodChild) &&
         writeTexts(helper, element, "exclusion", c.exclusions) &&
         writeTexts(helper, element, "seq", c.seqs) &&
         (!c.hasComp || umod_xml::writeChildText(helper, element, "comp", c.comp)) &&
         umod_xml::writeChild(helper, element, "quality", c.quality) &&
         umod_xml::writeChild(helper, element, "integration", c.integration) &&
         umod_xml::writeChild(helper, element, "outliers", c.outliers) &&
         umod_xml::writeChild(helper, element, "normalisation", c.normalisation) &&
         umod_xml::writeChild(helper, element, "protocol", c.protocol);
}

std::string kx_quant_method::getName() const { return m_content->attributes.text(kMethodName); }
std::string kx_quant_method::getDescription() const {
  return m_content->attributes.text(kMethodDescription);
}
std::string kx_quant_method::getComp() const { return m_content->comp; }
bool kx_quant_method::isConstrainSearch() const {
  return m_content->attributes.flag(kMethodConstrainSearch);
}
int kx_quant_method::getMinNumPeptides() const {
  return m_content->attributes.number(kMethodMinNumPeptides);
}

int kx_quant_method::getNumberOfModificationGroups() const {
  return static_cast<int>(m_content->groups.size());
}
const kx_quant_modgroup* kx_quant_method::getModificationGroupByNumber(int index) const {
  return umod_xml::itemAt(m_content->groups, index);
}
int kx_quant_method::getNumberOfComponents() const {
  return static_cast<int>(m_content->components.size());
}
const kx_quant_component* kx_quant_method::getComponentByNumber(int index) const {
  return umod_xml::itemAt(m_content->components, index);
}
int kx_quant_method::getNumberOfReportRatios() const {
  return static_cast<int>(m_content->ratios.size());
}
const kx_quant_ratio* kx_quant_method::getReportRatioByNumber(int index) const {
  return umod_xml::itemAt(m_content->ratios, index);
}

// The method keeps ownership of the object. A later loadFromXml can replace it, so the pointer
// should not be held across a load; the same goes for the getters below.
const kx_quant_quality* kx_quant_method::getQuality() const { return m_content->quality.get(); }
const kx_quant_integration* kx_quant_method::getIntegration() const {
  return m_content->integration.get();
}
const kx_quant_outliers* kx_quant_method::getOutliers() const { return m_content->outliers.get(); }
const kx_quant_normalisation* kx_quant_method::getNormalisation() const {
  return m_content->normalisation.get();
}
const kx_quant_protocol* kx_quant_method::getProtocol() const { return m_content->protocol.get(); }

}  // namespace tessolin
