// A component of a quantitation method: one form of the peptides that the
// method tells apart, given by modification groups or isotope substitutions,
// with optional m/z values, file index, corrections and a satellite.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/quantitation/kx_quant_correction.h"
#include "kxparser/configfiles/quantitation/kx_quant_isotope.h"
#include "kxparser/configfiles/quantitation/kx_quant_modgroup.h"
#include "kxparser/configfiles/quantitation/kx_quant_moverz.h"
#include "kxparser/configfiles/quantitation/kx_quant_satellite.h"

namespace tessolin {

class kx_quant_component : public kx_xml_IValidatable {
 public:
  kx_quant_component() = default;
  kx_quant_component(const kx_quant_component& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_quant_component& operator=(const kx_quant_component& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_component() override = default;

  std::string getSchemaTypeName() const override { return "kqm:componentType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  // Of moverz, file_index and satellite only the first element is read.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  // Children are written in schema order, whatever the order they were read in.
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  // Drops every child and returns every value to its default, unflagged.
  void defaultValues();

  bool hasName() const { return m_nameSet; }
  std::string getName() const { return m_name; }
  int getNumberOfModificationGroups() const { return static_cast<int>(m_groups.size()); }
  // Null when index is out of range, as for the other indexed getters.
  const kx_quant_modgroup* getModificationGroupByNumber(int index) const;
  int getNumberOfIsotopes() const { return static_cast<int>(m_isotopes.size()); }
  const kx_quant_isotope* getIsotopeByNumber(int index) const;
  int getNumberOfCorrections() const { return static_cast<int>(m_corrections.size()); }
  const kx_quant_correction* getCorrectionByNumber(int index) const;
  bool hasMoverz() const { return m_moverz != nullptr; }
  // Null when absent, as for the satellite.
  const kx_quant_moverz* getMoverz() const { return m_moverz.get(); }
  bool hasFileIndex() const { return m_fileIndexSet; }
  int getFileIndex() const { return m_fileIndex; }
  bool hasSatellite() const { return m_satellite != nullptr; }
  const kx_quant_satellite* getSatellite() const { return m_satellite.get(); }

 private:
  void copyFrom(const kx_quant_component& other);

  std::unique_ptr<kx_quant_moverz> m_moverz;  // present when set
  std::vector<std::unique_ptr<kx_quant_modgroup>> m_groups;
  std::vector<std::unique_ptr<kx_quant_isotope>> m_isotopes;
  int m_fileIndex = 1;
  bool m_fileIndexSet = false;
  std::vector<std::unique_ptr<kx_quant_correction>> m_corrections;
  std::string m_name;
  bool m_nameSet = false;
  std::unique_ptr<kx_quant_satellite> m_satellite;  // present when set
};

}  // namespace tessolin
