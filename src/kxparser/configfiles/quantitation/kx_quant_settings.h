// A settings group of a quantitation method (quality, integration,
// outliers, normalisation and the protocol kinds): its "parameter" children
// first, then the attributes of the group's table, then whatever content of
// its own the group adds through loadOwnContent and saveOwnContent.
//
// saveToXml writes the whole element, so that validating through the
// parameter-list interface sees every attribute too.
#pragma once

#include <span>
#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_attributes.h"
#include "kxparser/configfiles/quantitation/kx_quant_parameters.h"

namespace tessolin {

class kx_quant_settings : public kx_quant_parameters {
 public:
  ~kx_quant_settings() override = default;

  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  // Stops with false at the first error the helper reports, keeping what was
  // read so far; the owner discards a group whose read failed.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override;

 protected:
  explicit kx_quant_settings(std::span<const quant_attributes::Field> fields)
      : m_attributes(fields) {}
  kx_quant_settings(const kx_quant_settings& other) = default;
  kx_quant_settings& operator=(const kx_quant_settings& other) {
    if (&other != this) {
      kx_quant_parameters::operator=(other);
      m_attributes = other.m_attributes;
    }
    return *this;
  }

  // What the group reads after its attributes, and writes after them.
  virtual bool loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                              const kxparser_internal::kx_XMLElement& element);
  virtual bool saveOwnContent(kxparser_internal::kx_XMLHelper* helper,
                              const kxparser_internal::kx_XMLElement& element) const;

  quant_attributes::Values& attributes() { return m_attributes; }
  const quant_attributes::Values& attributes() const { return m_attributes; }

 private:
  quant_attributes::Values m_attributes;
};

}  // namespace tessolin
