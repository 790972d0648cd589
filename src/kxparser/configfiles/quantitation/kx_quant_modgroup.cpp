/*
 * Loads, saves, copies and validates a modification group made up of file names, unmodified
 * entries, local definitions and three flagged values. Loading takes the child elements first and
 * the flagged values last, while saving writes them the other way round. Both stop at the first
 * failure, which can leave the group or the target element partly filled. Validation goes through
 * saveToXml, so it sees just what a save would write.
 */
#include "kxparser/configfiles/quantitation/kx_quant_modgroup.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_modgroup::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_modgroup::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_modgroup::getModFile(int index) const {
  if (index < 0 || index >= getNumberOfModFiles()) return {};
  return m_modFiles[static_cast<size_t>(index)];
}

const kx_quant_unmodified* kx_quant_modgroup::getUnmodifiedByNumber(int index) const {
  if (index < 0 || index >= getNumberOfUnmodified()) return nullptr;
  return m_unmodified[static_cast<size_t>(index)].get();
}

const kx_quant_localdef* kx_quant_modgroup::getLocalDefinitionByNumber(int index) const {
  if (index < 0 || index >= getNumberOfLocalDefinitions()) return nullptr;
  return m_localDefinitions[static_cast<size_t>(index)].get();
}

void kx_quant_modgroup::copyFrom(const kx_quant_modgroup& other) {
  if (&other == this) return;
  m_modFiles = other.m_modFiles;
  // The entries are held by unique_ptr, so the lists go through copyItems, whereas the names above
  // can be assigned directly.
  umod_xml::copyItems(m_unmodified, other.m_unmodified);
  umod_xml::copyItems(m_localDefinitions, other.m_localDefinitions);
  m_name = other.m_name;
  m_nameSet = other.m_nameSet;
  m_mode = other.m_mode;
  m_modeSet = other.m_modeSet;
  m_required = other.m_required;
  m_requiredSet = other.m_requiredSet;
}

bool kx_quant_modgroup::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                    const kxparser_internal::kx_XMLElement& element) {
  m_modFiles.clear();
  kxparser_internal::kx_XMLChildList list = helper->getChildList(element, "mod_file");
  bool ok = helper->isOk();
  for (int position = helper->listFirst(list); ok && !helper->listAtEnd(list, position);
       helper->listNext(list, position)) {
    const kxparser_internal::kx_XMLElement child = helper->listItem(list, position);
    // A null item is passed over without counting as an error; continue still advances the
    // position.
    if (child.isNull()) continue;
    std::string text = helper->getText(child);
    // Checked before storing, so the text of a failed read never enters the list.
    ok = helper->isOk();
    if (ok) m_modFiles.push_back(std::move(text));
  }
  // Released before the result is tested, so that success and failure both give the list back.
  helper->releaseChildList(list);
  if (!ok) return false;

  const auto load = [](auto& item, auto* itemHelper, const auto& child) {
    return item.loadFromXml(itemHelper, child);
  };
  if (!umod_xml::readChildren(helper, element, "unmodified", m_unmodified, load) ||
      !umod_xml::readChildren(helper, element, "local_definition", m_localDefinitions, load)) {
    return false;
  }
  // All three values are reset before any is read. If reading "name" fails, mode and required are
  // already back at their defaults and hold nothing from an earlier load.
  m_name.clear();
  m_nameSet = false;
  m_mode.clear();
  m_modeSet = false;
  m_required = false;
  m_requiredSet = false;
  return umod_xml::readText(helper, element, "name", m_name, m_nameSet) &&
         umod_xml::readText(helper, element, "mode", m_mode, m_modeSet) &&
         umod_xml::readBool(helper, element, "required", m_required, m_requiredSet);
}

bool kx_quant_modgroup::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                  const kxparser_internal::kx_XMLElement& element) const {
  if (!umod_xml::writeText(helper, element, "name", m_name, m_nameSet) ||
      !umod_xml::writeText(helper, element, "mode", m_mode, m_modeSet) ||
      !umod_xml::writeBool(helper, element, "required", m_required, m_requiredSet)) {
    return false;
  }
  // One element is written per entry in list order, so two names give two "mod_file" children and
  // an empty list gives none.
  for (const std::string& modFile : m_modFiles) {
    if (!umod_xml::writeChildText(helper, element, "mod_file", modFile)) return false;
  }
  const auto save = [](const auto& item, auto* itemHelper, const auto& child) {
    return item.saveToXml(itemHelper, child);
  };
  return umod_xml::writeChildren(helper, element, "unmodified", m_unmodified, save) &&
         umod_xml::writeChildren(helper, element, "local_definition", m_localDefinitions, save);
}

}  // namespace tessolin
