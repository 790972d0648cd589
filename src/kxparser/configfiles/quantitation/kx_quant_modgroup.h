// A modification group of the quantitation configuration: the Unimod
// modifications it names (mod_file), the residues or termini that must stay
// unmodified, and modifications defined locally, with the group's name, mode
// and whether it is required.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/quantitation/kx_quant_localdef.h"
#include "kxparser/configfiles/quantitation/kx_quant_unmodified.h"

namespace tessolin {

class kx_quant_modgroup : public kx_xml_IValidatable {
 public:
  kx_quant_modgroup() = default;
  kx_quant_modgroup(const kx_quant_modgroup& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_quant_modgroup& operator=(const kx_quant_modgroup& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_modgroup() override = default;

  std::string getSchemaTypeName() const override { return "kqm:modification_groupType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  int getNumberOfModFiles() const { return static_cast<int>(m_modFiles.size()); }
  // "" when index is out of range; the other indexed getters give null.
  std::string getModFile(int index) const;
  int getNumberOfUnmodified() const { return static_cast<int>(m_unmodified.size()); }
  const kx_quant_unmodified* getUnmodifiedByNumber(int index) const;
  int getNumberOfLocalDefinitions() const { return static_cast<int>(m_localDefinitions.size()); }
  const kx_quant_localdef* getLocalDefinitionByNumber(int index) const;

  bool hasName() const { return m_nameSet; }
  std::string getName() const { return m_name; }
  bool hasMode() const { return m_modeSet; }
  std::string getMode() const { return m_mode; }
  bool hasRequired() const { return m_requiredSet; }
  bool isRequired() const { return m_required; }

 private:
  void copyFrom(const kx_quant_modgroup& other);

  std::vector<std::string> m_modFiles;
  std::vector<std::unique_ptr<kx_quant_unmodified>> m_unmodified;
  std::vector<std::unique_ptr<kx_quant_localdef>> m_localDefinitions;
  std::string m_name;
  bool m_nameSet = false;
  std::string m_mode;
  bool m_modeSet = false;
  bool m_required = false;
  bool m_requiredSet = false;
};

}  // namespace tessolin
