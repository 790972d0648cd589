// The named parameters of a crosslinking method, in three groups: the scope
// ("kxm:scope": which kinds of link are searched), the filters
// ("kxm:filters": precursor and peptide limits) and the settings
// ("kxm:settings"). Values are kept as text; the crosslinked search set-up
// interprets the names it knows and ignores the rest, which are still
// written back.
#pragma once

#include <string>

#include "xml_utils/kx_xml_parameter.h"
#include "xml_utils/kx_xml_parameters.h"

namespace tessolin {

// One "kxm:parameter": optional name and description attributes and the
// value as element text.
class kx_crosslinking_parameter : public kx_xml_parameter {
 public:
  kx_crosslinking_parameter() = default;
  kx_crosslinking_parameter(const kx_crosslinking_parameter& other) : kx_xml_parameter(other) {}
  kx_crosslinking_parameter& operator=(const kx_crosslinking_parameter& other) {
    assignFrom(other);
    return *this;
  }
  ~kx_crosslinking_parameter() override = default;

  std::string getSchemaTypeName() const override { return "kxm:parameterType"; }
  std::string getNameTypeName() const override { return "kxm:parameterNameType"; }
  std::string getDescriptionTypeName() const override { return "xs:string"; }
  std::string getValueTypeName() const override { return "xs:anySimpleType"; }
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override {
    return _saveToXml(helper, element);
  }
};

// A group of parameters. An empty group saves no item, but the element that
// holds it is still written by the method.
class kx_crosslinking_parameters : public kx_xml_parameter_list<kx_crosslinking_parameter> {
 public:
  kx_crosslinking_parameters() = default;
  kx_crosslinking_parameters(const kx_crosslinking_parameters& other)
      : kx_xml_parameter_list<kx_crosslinking_parameter>(other) {}
  kx_crosslinking_parameters& operator=(const kx_crosslinking_parameters& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_crosslinking_parameters() override = default;

  std::string getSchemaTypeName() const override { return "kxm:parametersType"; }
  std::string getItemTypeName() const override { return "kxm:parameterType"; }
  std::string getItemElementName() const override { return "kxm:parameter"; }

  // The parameter at index; null outside [0, getNumberOfParameters()).
  kx_crosslinking_parameter* getItem(int index) const { return getParameter(index); }
  // The first parameter whose name equals name ignoring case; a parameter
  // without a name attribute is never found. Null when none matches.
  kx_crosslinking_parameter* getParameterByName(const char* name) const;
};

class kx_crosslinking_scope : public kx_crosslinking_parameters {
 public:
  kx_crosslinking_scope() = default;
  kx_crosslinking_scope(const kx_crosslinking_scope& other) : kx_crosslinking_parameters(other) {}
  ~kx_crosslinking_scope() override { clearParameters(); }
};

class kx_crosslinking_filters : public kx_crosslinking_parameters {
 public:
  kx_crosslinking_filters() = default;
  kx_crosslinking_filters(const kx_crosslinking_filters& other)
      : kx_crosslinking_parameters(other) {}
  ~kx_crosslinking_filters() override { clearParameters(); }
};

class kx_crosslinking_settings : public kx_crosslinking_parameters {
 public:
  kx_crosslinking_settings() = default;
  kx_crosslinking_settings(const kx_crosslinking_settings& other)
      : kx_crosslinking_parameters(other) {}
  ~kx_crosslinking_settings() override { clearParameters(); }
};

}  // namespace tessolin
