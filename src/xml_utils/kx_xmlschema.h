// An in-memory summary of one XML Schema (its named types with their
// attributes, children and value facets) and the checks that element classes
// run against it without a validating parse: validateStructure checks one
// element's shape (required attributes, mutually exclusive children,
// occurrence counts, or a simple type's value); validateAll also checks every
// attribute value and descends into every child. Both return "" when valid,
// else one text naming the first problem; a finding inside a child is
// prefixed "Element '<name>' -> " per level. The checks read the element
// through a helper and never change it or the schema.
//
// Names of child elements are compared with the schema's prefix ("kqm:",
// "umod:" or "kxm:", chosen by prefixIndex) put in front of any name that
// lacks it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xml_utils/kx_XmlWriter.h"

namespace kxparser_internal {
class kx_XMLHelper;
}

namespace tessolin {

// One named type. Child vectors have one entry per child element, attribute
// vectors one per attribute.
struct kx_xmlschematype {
  std::string name;  // qualified, e.g. "kqm:componentType"
  bool isSequence = false;
  bool isChoice = false;
  bool isSimpleType = false;
  // Simple types: the built-in type ("xs:integer", "xs:double" ...); complex
  // types: the type extended, "" when none.
  std::string baseTypeName;
  bool hasMinInclusive = false;
  double minInclusive = 0;
  bool hasMaxInclusive = false;
  double maxInclusive = 0;
  bool hasMinLength = false;
  int minLength = 0;  // bytes
  bool hasMaxLength = false;
  int maxLength = 0;                           // bytes
  std::vector<std::string> enumerationValues;  // empty: any value
  std::vector<std::string> childNames;
  std::vector<std::string> childTypeNames;
  std::vector<int> childMinOccurs;
  std::vector<int> childMaxOccurs;  // -1: unbounded
  std::vector<std::string> attributeNames;
  std::vector<std::string> attributeTypeNames;
  std::vector<int> attributeOptional;  // non-zero: may be missing
};

class kx_xmlschema {
 public:
  static constexpr int kPrefixQuantitation = 0;  // "kqm:"
  static constexpr int kPrefixUnimod = 1;        // "umod:"
  static constexpr int kPrefixCrosslinking = 2;  // "kxm:"

  explicit kx_xmlschema(int prefixIndex = kPrefixQuantitation) : m_prefixIndex(prefixIndex) {}

  int prefixIndex() const { return m_prefixIndex; }
  void setPrefixIndex(int prefixIndex) { m_prefixIndex = prefixIndex; }
  // Adds a type and returns it for filling in.
  kx_xmlschematype& addType(kx_xmlschematype type);
  const std::vector<std::unique_ptr<kx_xmlschematype>>& types() const { return m_types; }

  // The first type named exactly name; null when none.
  const kx_xmlschematype* findType(const char* name) const;
  // A name longer than 4 characters beginning with "kqm:", "umod:" or "kxm:".
  static bool isKnownPrefix(const char* typeName);

  std::string checkValue(const char* value, const char* typeName) const;
  std::string validateStructure(const char* typeName, kxparser_internal::kx_XMLHelper* helper,
                                const kxparser_internal::kx_XMLElement& element) const;
  std::string validateAll(const char* typeName, kxparser_internal::kx_XMLHelper* helper,
                          const kxparser_internal::kx_XMLElement& element) const;

 private:
  std::string prefixed(const std::string& name) const;

  int m_prefixIndex;
  std::vector<std::unique_ptr<kx_xmlschematype>> m_types;
};

}  // namespace tessolin
