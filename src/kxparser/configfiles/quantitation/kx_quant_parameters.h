// Free-form named settings of a quantitation method: one "parameter"
// element (optional name and description, the value as element text) and the
// ordered list of them that every settings group of a method carries before
// its own attributes.
#pragma once

#include <string>

#include "xml_utils/kx_xml_parameter.h"
#include "xml_utils/kx_xml_parameters.h"

namespace tessolin {

class kx_quant_parameter : public kx_xml_parameter {
 public:
  kx_quant_parameter() = default;
  kx_quant_parameter(const kx_quant_parameter& other) : kx_xml_parameter(other) {}
  kx_quant_parameter& operator=(const kx_quant_parameter& other) {
    assignFrom(other);
    return *this;
  }
  ~kx_quant_parameter() override = default;

  std::string getSchemaTypeName() const override { return "kqm:parameterType"; }
  std::string getNameTypeName() const override { return "kqm:parameterNameType"; }
  std::string getDescriptionTypeName() const override { return "xs:string"; }
  std::string getValueTypeName() const override { return "xs:anySimpleType"; }
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override {
    return _saveToXml(helper, element);
  }
};

// The "parameter" children of a settings element, in document order. The
// list owns its parameters; its saveToXml writes the parameters only.
class kx_quant_parameters : public kx_xml_parameter_list<kx_quant_parameter> {
 public:
  kx_quant_parameters() = default;
  kx_quant_parameters(const kx_quant_parameters& other)
      : kx_xml_parameter_list<kx_quant_parameter>(other) {}
  kx_quant_parameters& operator=(const kx_quant_parameters& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_quant_parameters() override = default;

  std::string getSchemaTypeName() const override { return "kqm:parametersType"; }
  std::string getItemTypeName() const override { return "kqm:parameterType"; }
  std::string getItemElementName() const override { return "parameter"; }
};

}  // namespace tessolin
