/*
 * Checks an element against a type looked up by name and returns the first finding as text, or ""
 * when there is none. checkValue judges a single text; validateStructure uses it for simple types
 * and otherwise looks at attributes and child counts. validateAll starts with validateStructure,
 * then goes through attribute values, children and the base type, calling itself for the last two.
 * A finding ends the whole check at once, and each outer level puts the child's name in front of
 * it on the way back.
 */
#include "xml_utils/kx_xmlschema.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {

namespace {

constexpr const char* kPrefixes[] = {"kqm:", "umod:", "kxm:"};

// The C conversions: a number is read from the start of the text (after
// blanks); what follows it does not matter.
bool convertsAsInt(const char* value) {
  char* end = nullptr;
  // strtol leaves end at value when it finds no digits, so "" and "abc" fail while "12mm" passes.
  std::strtol(value, &end, 10);
  return end != value;
}

bool convertsAsDouble(const char* value, double& out) {
  char* end = nullptr;
  out = std::strtod(value, &end);
  return end != value;
}

}  // namespace

kx_xmlschematype& kx_xmlschema::addType(kx_xmlschematype type) {
  // Each type has its own heap allocation, so the returned reference and pointers from findType
  // stay valid when a later addType makes the vector grow.
  m_types.push_back(std::make_unique<kx_xmlschematype>(std::move(type)));
  return *m_types.back();
}

const kx_xmlschematype* kx_xmlschema::findType(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const auto& type : m_types) {
    if (type->name == name) return type.get();
  }
  return nullptr;
}

bool kx_xmlschema::isKnownPrefix(const char* typeName) {
  if (typeName == nullptr || std::strlen(typeName) <= 4) return false;
  for (const char* prefix : kPrefixes) {
    if (std::strncmp(typeName, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

std::string kx_xmlschema::prefixed(const std::string& name) const {
  const bool valid = m_prefixIndex >= 0 && m_prefixIndex < 3;
  // With index 0, "component" becomes "kqm:component" and "kqm:component" stays as it is. An index
  // outside 0 to 2 gives an empty prefix, which matches at the start of any name, so names come
  // back unchanged.
  const std::string prefix = valid ? kPrefixes[m_prefixIndex] : "";
  if (name.compare(0, prefix.size(), prefix) == 0) return name;
  return prefix + name;
}

std::string kx_xmlschema::checkValue(const char* value, const char* typeName) const {
  const char* text = value != nullptr ? value : "";
  const std::string type = typeName != nullptr ? typeName : "";
  double number = 0;
  if (type == "xs:integer") return convertsAsInt(text) ? "" : "Value is not integer";
  if (type == "xs:double") return convertsAsDouble(text, number) ? "" : "Value is not numeric";
  // Other built-in types such as xs:string, and a null or empty type name, accept any text.
  if (!isKnownPrefix(typeName)) return "";
  const kx_xmlschematype* found = findType(typeName);
  if (found == nullptr || !found->isSimpleType) return "";

  if (found->baseTypeName == "xs:integer" && !convertsAsInt(text)) return "Value is not integer";
  if (found->baseTypeName == "xs:double" && !convertsAsDouble(text, number)) {
    return "Value is not numeric";
  }
  if (found->hasMinInclusive) {
    // The limits need their own conversion because convertsAsInt yields no number. Without it, an
    // xs:integer type with minInclusive 1 would compare the initial 0 and reject "5".
    if (!convertsAsDouble(text, number)) return "Value is not numeric";
    if (number < found->minInclusive) return "Numerical value is less than minInclusive-limit";
  }
  if (found->hasMaxInclusive) {
    if (!convertsAsDouble(text, number)) return "Value is not numeric";
    if (number > found->maxInclusive) return "Numerical value is more than maxInclusive-limit";
  }
  const std::size_t length = std::strlen(text);
  // A negative minLength is raised to 0 first; cast directly to size_t, -1 would become a huge
  // limit that every string falls short of.
  if (found->hasMinLength && length < static_cast<std::size_t>(std::max(found->minLength, 0))) {
    return "String is shorter than minLength-limit";
  }
  // A negative maxLength sets no limit.
  if (found->hasMaxLength && found->maxLength >= 0 &&
      length > static_cast<std::size_t>(found->maxLength)) {
    return "String is longer than maxLength-limit";
  }
  if (!found->enumerationValues.empty()) {
    bool allowed = false;
    for (const std::string& candidate : found->enumerationValues) allowed |= candidate == text;
    if (!allowed) {
      return "None of the allowed enumeration values matches value '" + std::string(text) + "'";
    }
  }
  return "";
}

std::string kx_xmlschema::validateStructure(const char* typeName,
                                            kxparser_internal::kx_XMLHelper* helper,
                                            const kxparser_internal::kx_XMLElement& element) const {
  if (!isKnownPrefix(typeName)) return checkValue(helper->getText(element).c_str(), typeName);
  const kx_xmlschematype* type = findType(typeName);
  // A type the schema does not hold passes unchecked, so "" does not prove that the type was
  // found.
  if (type == nullptr) return "";
  if (type->isSimpleType) return checkValue(helper->getText(element).c_str(), typeName);

  if (type->isChoice || type->isSequence) {
    const std::vector<std::string> present = helper->getAttributeNames(element);
    for (std::size_t i = 0; i < type->attributeNames.size(); ++i) {
      // An attribute without an entry in attributeOptional counts as required.
      const bool optional = i < type->attributeOptional.size() && type->attributeOptional[i] != 0;
      if (optional) continue;
      bool found = false;
      for (const std::string& name : present) found |= name == type->attributeNames[i];
      if (!found) return "Required attribute '" + type->attributeNames[i] + "' is missing";
    }
  }
  if (type->isChoice) {
    // The choice is judged by the number of children alone: none and two fail with different
    // texts, one passes whatever its name.
    const int children = helper->countChildElements(element, nullptr);
    if (children > 1) return "More than one mutually exclusive children element is specified";
    if (children < 1) return "At least one mutually exclusive children element should be specified";
  }
  if (type->isSequence) {
    // Children are tallied under their prefixed names, so their order has no effect on the result.
    std::map<std::string, int> counts;
    const int children = helper->countChildElements(element, nullptr);
    for (int i = 0; i < children; ++i) {
      const kxparser_internal::kx_XMLElement child = helper->getChildElement(element, nullptr, i);
      ++counts[prefixed(helper->getElementName(child))];
    }
    for (std::size_t i = 0; i < type->childNames.size(); ++i) {
      const std::string name = prefixed(type->childNames[i]);
      const auto counted = counts.find(name);
      const int count = counted != counts.end() ? counted->second : 0;
      // A missing entry means 1, the XML Schema default: a child with neither limit listed must
      // occur exactly once.
      const int minOccurs = i < type->childMinOccurs.size() ? type->childMinOccurs[i] : 1;
      const int maxOccurs = i < type->childMaxOccurs.size() ? type->childMaxOccurs[i] : 1;
      if (count < minOccurs) {
        return "Element '" + name + "' is used less times than specified in minOccurs-property";
      }
      // The -1 test has to come first, since any count is more than -1. With limits 1 and -1, five
      // occurrences pass and none already fails the minOccurs test above.
      if (maxOccurs != -1 && count > maxOccurs) {
        return "Element '" + name + "' is used more times than specified in maxOccurs-property";
      }
    }
  }
  return "";
}

std::string kx_xmlschema::validateAll(const char* typeName, kxparser_internal::kx_XMLHelper* helper,
                                      const kxparser_internal::kx_XMLElement& element) const {
  // Shape comes first, so a missing attribute or child is reported before any wrong attribute
  // value in the same element.
  std::string result = validateStructure(typeName, helper, element);
  if (!result.empty()) return result;
  if (!isKnownPrefix(typeName)) return "";
  const kx_xmlschematype* type = findType(typeName);
  // A simple type's text was already checked by validateStructure above, so nothing is left to do
  // for it.
  if (type == nullptr || type->isSimpleType) return "";

  for (const std::string& name : helper->getAttributeNames(element)) {
    for (std::size_t i = 0; i < type->attributeNames.size(); ++i) {
      // Attributes the type does not list are passed over without a finding.
      if (type->attributeNames[i] != name) continue;
      const std::string value = helper->getAttribute(element, name.c_str(), false, "");
      const std::string attributeType =
          i < type->attributeTypeNames.size() ? type->attributeTypeNames[i] : "";
      const std::string finding = checkValue(value.c_str(), attributeType.c_str());
      if (!finding.empty()) return "Attribute '" + name + "' -> " + finding;
      break;
    }
  }

  const int children = helper->countChildElements(element, nullptr);
  for (int c = 0; c < children; ++c) {
    const kxparser_internal::kx_XMLElement child = helper->getChildElement(element, nullptr, c);
    const std::string name = prefixed(helper->getElementName(child));
    for (std::size_t i = 0; i < type->childNames.size(); ++i) {
      if (type->childNames[i] != name) continue;
      const std::string childType = i < type->childTypeNames.size() ? type->childTypeNames[i] : "";
      // An empty childType ends the descent at once, as it has no known prefix and checkValue
      // accepts it.
      const std::string finding = validateAll(childType.c_str(), helper, child);
      // Nested findings read from the outside in, for example "Element 'kqm:a' -> Attribute 'b' ->
      // Value is not integer".
      if (!finding.empty()) return "Element '" + name + "' -> " + finding;
      break;
    }
  }

  // A type that names itself as its base would recurse for ever.
  if (!type->baseTypeName.empty() && type->baseTypeName != type->name &&
      isKnownPrefix(type->baseTypeName.c_str())) {
    // The same element is checked again, now as its base type, so that attributes declared only
    // there have their values checked too.
    return validateAll(type->baseTypeName.c_str(), helper, element);
  }
  return "";
}

}  // namespace tessolin
