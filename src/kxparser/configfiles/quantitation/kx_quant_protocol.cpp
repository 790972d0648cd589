/*
 * Picks the settings class of a protocol from the child element found, and uses the same table to
 * create and copy those settings. Loading sets the type name and the settings object together, and
 * copying and saving rely on the two matching. The integration reference is attached afterwards by
 * setIntegration, since each load drops it.
 */
#include "kxparser/configfiles/quantitation/kx_quant_protocol.h"

#include <array>
#include <string_view>

namespace tessolin {

namespace {

constexpr const char* kNoKind = "null";

template <typename T>
std::unique_ptr<kx_quant_settings> makeKind() {
  return std::make_unique<T>();
}

// The cast is unchecked: settings must really be a T. The copy constructor ensures this by looking
// the function up under the type name stored with the settings.
template <typename T>
std::unique_ptr<kx_quant_settings> copyKind(const kx_quant_settings& settings) {
  return std::make_unique<T>(static_cast<const T&>(settings));
}

struct ProtocolKind {
  const char* name;
  std::unique_ptr<kx_quant_settings> (*make)();
  std::unique_ptr<kx_quant_settings> (*copy)(const kx_quant_settings&);
};

// In the order in which a protocol looks for them.
constexpr std::array<ProtocolKind, 5> kKinds = {{
    {"reporter", makeKind<kx_quant_reporter>, copyKind<kx_quant_reporter>},
    {"precursor", makeKind<kx_quant_precursor>, copyKind<kx_quant_precursor>},
    {"multiplex", makeKind<kx_quant_multiplex>, copyKind<kx_quant_multiplex>},
    {"replicate", makeKind<kx_quant_replicate>, copyKind<kx_quant_replicate>},
    {"average", makeKind<kx_quant_average>, copyKind<kx_quant_average>},
}};

// Compares the text, not the pointers. "null" is not in the table and gives a null result.
const ProtocolKind* kindNamed(std::string_view name) {
  for (const ProtocolKind& kind : kKinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

}  // namespace

kx_quant_protocol::kx_quant_protocol(const kx_quant_protocol& other)
    : kx_quant_savable(), m_type(other.m_type) {
  // The lookup result is used without a test because settings exist only along with a name taken
  // from the table.
  if (other.m_settings) m_settings = kindNamed(m_type)->copy(*other.m_settings);
}

bool kx_quant_protocol::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                    const kxparser_internal::kx_XMLElement& element) {
  // Cleared before the search, so a failed load leaves the kind "null" and not the previous one.
  m_type = kNoKind;
  m_settings.reset();
  m_integration.reset();
  for (const ProtocolKind& kind : kKinds) {
    if (!helper->hasChildElement(element, kind.name, 0)) continue;
    const kxparser_internal::kx_XMLElement child = helper->getChildElement(element, kind.name, 0);
    if (!helper->isOk()) return false;
    // Held locally until loaded in full; half-read settings are dropped on failure.
    std::unique_ptr<kx_quant_settings> settings = kind.make();
    if (!settings->loadFromXml(helper, child)) return false;
    m_settings = std::move(settings);
    m_type = kind.name;
    break;
  }
  return helper->isOk();
}

// The type name doubles as the element name: "average" gives an "average" child filled by its
// settings, "null" a child left empty.
bool kx_quant_protocol::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                  const kxparser_internal::kx_XMLElement& element) const {
  const kxparser_internal::kx_XMLElement child = helper->createChildElement(element, m_type.c_str());
  if (child.isNull() || !helper->isOk()) return false;
  if (m_settings) return m_settings->saveToXml(helper, child);
  return helper->isOk();
}

void kx_quant_protocol::setIntegration(std::weak_ptr<kx_quant_integration> integration) {
  // Without settings the cast yields null and only the own reference is stored. The precursor gets
  // a copy first, as the last line moves the argument away.
  if (auto* precursor = dynamic_cast<kx_quant_precursor*>(m_settings.get())) {
    precursor->setIntegration(integration);
  }
  m_integration = std::move(integration);
}

}  // namespace tessolin
