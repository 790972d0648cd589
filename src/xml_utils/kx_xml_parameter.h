// A named parameter element: an optional name attribute, an optional
// description attribute (each held with a flag telling whether it is
// present) and a text value. The crosslinking and quantitation parameter
// classes derive from it, naming their schema types and element.
#pragma once

#include <string>

#include "xml_utils/kx_XmlWriter.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace kxparser_internal {
class kx_XMLHelper;
}

namespace tessolin {

class kx_xml_parameter : public kx_xml_IValidatable {
 public:
  kx_xml_parameter() = default;
  ~kx_xml_parameter() override = default;

  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  virtual std::string getNameTypeName() const = 0;
  virtual std::string getDescriptionTypeName() const = 0;
  virtual std::string getValueTypeName() const = 0;
  // Derived classes call _saveToXml.
  virtual bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                         const kxparser_internal::kx_XMLElement& element) const = 0;

  // Copies the values (a no-op onto itself).
  void assignFrom(const kx_xml_parameter& other);
  void clear();
  void clearName();
  void clearDescription();
  void setName(const char* name);
  void setDescription(const char* description);
  void setValue(const char* value);
  std::string getName() const { return m_name; }
  std::string getDescription() const { return m_description; }
  std::string getValue() const { return m_value; }
  bool hasName() const { return m_nameSet; }
  bool hasDescription() const { return m_descriptionSet; }

  // Reads name and description when present, then the text; stops with false
  // at the first error the helper reports, keeping what was read.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);

 protected:
  kx_xml_parameter(const kx_xml_parameter& other) : kx_xml_IValidatable() { assignFrom(other); }
  kx_xml_parameter& operator=(const kx_xml_parameter& other) {
    assignFrom(other);
    return *this;
  }

  // Writes the attributes that are set and the value into element.
  bool _saveToXml(kxparser_internal::kx_XMLHelper* helper,
                  const kxparser_internal::kx_XMLElement& element) const;

 private:
  std::string m_name;
  bool m_nameSet = false;
  std::string m_description;
  bool m_descriptionSet = false;
  std::string m_value;
};

}  // namespace tessolin
