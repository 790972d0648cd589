/*
 * Holds one task together with the values that limit it, and answers whether a given value is
 * permitted. The task's value type drives everything: a rule table says which of the three value
 * sets it uses and whether values pile up or replace each other. The add functions apply that
 * rule, and merging and XML loading go through them, so a value of the wrong kind is refused in
 * one place. The sets are sorted, which the limit checks rely on to find the lowest or highest
 * value.
 */
#include "kxparser/security/kx_security_task.h"

#include <array>

#include "kxparser/security/kx_security_xml.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {
namespace {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

enum class ValueKind { kNone, kInteger, kNumber, kText };

// What each value type holds: the kind of its values, and whether values
// accumulate in a list (else a new value replaces the old one).
struct TypeRule {
  ValueKind kind;
  bool isList;
};

// The value type is the index, so the position of a row is its meaning. A new type needs a row
// here and a case in the switches below that should handle it.
constexpr std::array<TypeRule, 13> kTypeRules = {{
    {ValueKind::kNone, false},     // 0 plain
    {ValueKind::kInteger, false},  // 1 one integer
    {ValueKind::kInteger, false},  // 2 upper limit
    {ValueKind::kInteger, false},  // 3 lower limit
    {ValueKind::kInteger, true},   // 4 integer list
    {ValueKind::kNumber, false},   // 5 one number
    {ValueKind::kNumber, false},   // 6 upper limit
    {ValueKind::kNumber, false},   // 7 lower limit
    {ValueKind::kNumber, true},    // 8 number list
    {ValueKind::kText, false},     // 9 one text
    {ValueKind::kText, true},      // 10 text list
    {ValueKind::kInteger, true},   // 11 group members
    {ValueKind::kInteger, true},   // 12 integer list
}};

// Types outside the table, such as -1 or 13, get the rule of a task without values, so the add
// functions refuse whatever they are given. The range test comes before the cast, which would turn
// a negative type into a huge index.
TypeRule ruleOf(int valueType) {
  if (valueType < 0 || valueType >= static_cast<int>(kTypeRules.size())) {
    return {ValueKind::kNone, false};
  }
  return kTypeRules[static_cast<std::size_t>(valueType)];
}

// False means the task's type does not hold this kind of value, and the set is untouched. Adding 5
// and then 7 leaves {7} for type 1 but {5, 7} for type 4. Adding a value already present still
// returns true.
template <typename T>
bool addByRule(std::set<T>& values, const T& value, TypeRule rule, ValueKind kind) {
  if (rule.kind != kind) return false;
  if (!rule.isList) values.clear();
  values.insert(value);
  return true;
}

}  // namespace

kx_security_task::kx_security_task(int taskId, int valueType)
    : m_taskID(taskId), m_valueType(valueType) {}

// The values come out ascending and without duplicates, whatever order they were added in.
std::vector<int> kx_security_task::getIntValues() const {
  return {m_intValues.begin(), m_intValues.end()};
}

std::vector<double> kx_security_task::getDoubleValues() const {
  return {m_doubleValues.begin(), m_doubleValues.end()};
}

std::vector<std::string> kx_security_task::getTextValues() const {
  return {m_textValues.begin(), m_textValues.end()};
}

bool kx_security_task::addIntValue(int value) {
  return addByRule(m_intValues, value, ruleOf(m_valueType), ValueKind::kInteger);
}

bool kx_security_task::addDoubleValue(double value) {
  return addByRule(m_doubleValues, value, ruleOf(m_valueType), ValueKind::kNumber);
}

bool kx_security_task::addTextValue(const std::string& value) {
  return addByRule(m_textValues, value, ruleOf(m_valueType), ValueKind::kText);
}

// Empties the three sets alike, since a task that is loaded again may change from one kind of
// value to another.
void kx_security_task::clearValues() {
  m_intValues.clear();
  m_doubleValues.clear();
  m_textValues.clear();
}

bool kx_security_task::isIntValuePermitted(int value) const {
  // A task without integers permits none, and the dereferences below need at least one element.
  if (m_intValues.empty()) return false;
  switch (m_valueType) {
    case kInteger:
      return value == *m_intValues.begin();
    case kIntegerUpperLimit:
      // addIntValue keeps a single value for a limit type, so first and last are the same element.
      // The limit itself is permitted: with an upper limit of 10, 10 passes and 11 does not.
      return value <= *m_intValues.rbegin();
    case kIntegerLowerLimit:
      return value >= *m_intValues.begin();
    case kIntegerList:
    case kGroupMembers:
    case kIntegerList2:
      return m_intValues.contains(value);
    // Plain, number and text types give no permission for an integer.
    default:
      return false;
  }
}

bool kx_security_task::isTextValuePermitted(const std::string& value) const {
  // An empty set permits nothing, not even the empty text; that has to be stored as a value to
  // match.
  if (m_textValues.empty()) return false;
  switch (m_valueType) {
    case kText:
      return value == *m_textValues.begin();
    case kTextList:
      return m_textValues.contains(value);
    default:
      return false;
  }
}

// The branch follows the added task's type; this task's own type then
// decides, inside the add functions, whether a value replaces or joins.
void kx_security_task::mergeFrom(const kx_security_task& added) {
  switch (added.m_valueType) {
    case kInteger:
    case kIntegerList:
    case kGroupMembers:
    case kIntegerList2:
      // If this task holds a single integer, each value replaces the one before, so merging a list
      // {3, 8} into it leaves 8, the highest.
      for (const int value : added.m_intValues) addIntValue(value);
      break;
    case kIntegerUpperLimit:
      if (!added.m_intValues.empty()) {
        // The wider limit wins: merging 20 into an upper limit of 10 gives 20, while merging 10
        // into 20 changes nothing.
        const int value = *added.m_intValues.rbegin();
        if (m_intValues.empty() || *m_intValues.rbegin() < value) addIntValue(value);
      }
      break;
    case kIntegerLowerLimit:
      if (!added.m_intValues.empty()) {
        // For a lower limit the smaller value is the wider one, so merging 3 into 5 gives 3.
        const int value = *added.m_intValues.begin();
        if (m_intValues.empty() || *m_intValues.begin() > value) addIntValue(value);
      }
      break;
    case kNumber:
    case kNumberList:
      for (const double value : added.m_doubleValues) addDoubleValue(value);
      break;
    case kNumberUpperLimit:
      if (!added.m_doubleValues.empty()) {
        // Same rule as for the integer upper limit: 2.5 gives way to 4.0, but not to 1.0.
        const double value = *added.m_doubleValues.rbegin();
        if (m_doubleValues.empty() || *m_doubleValues.rbegin() < value) addDoubleValue(value);
      }
      break;
    case kNumberLowerLimit:
      if (!added.m_doubleValues.empty()) {
        // Same rule as for the integer lower limit, so the smaller number is kept.
        const double value = *added.m_doubleValues.begin();
        if (m_doubleValues.empty() || *m_doubleValues.begin() > value) addDoubleValue(value);
      }
      break;
    case kText:
    case kTextList:
      for (const std::string& value : added.m_textValues) addTextValue(value);
      break;
    // Plain and unknown types bring no values, so this task stays as it is.
    default:
      break;
  }
}

// Fields are assigned as they are read, so a false return can leave the task with some new and
// some old ones. The elements looked up here are required, even a values_array that the type makes
// no use of.
bool kx_security_task::loadFromXml(kx_XMLHelper& helper, const kx_XMLElement& element) {
  const kx_XMLElement id = helper.getChildElement(element, "kxs:task_id");
  if (!helper.isOk()) return false;
  m_taskID = helper.getTextInt(id);
  const kx_XMLElement shortDescription = helper.getChildElement(element, "kxs:short_desc");
  if (!helper.isOk()) return false;
  m_shortDescription = helper.getText(shortDescription);
  const kx_XMLElement longDescription = helper.getChildElement(element, "kxs:long_desc");
  if (!helper.isOk()) return false;
  m_longDescription = helper.getText(longDescription);
  const kx_XMLElement name = helper.getChildElement(element, "kxs:task_name");
  if (!helper.isOk()) return false;
  m_taskName = helper.getText(name);
  const kx_XMLElement type = helper.getChildElement(element, "kxs:type");
  if (!helper.isOk()) return false;
  // The type has to be set before any value is added, because the add functions take their rule
  // from it.
  m_valueType = helper.getTextInt(type);
  // Without this, values from an earlier load would mix with the new ones in a list type.
  clearValues();
  const kx_XMLElement values = helper.getChildElement(element, "kxs:values_array");
  if (!helper.isOk()) return false;

  const TypeRule rule = ruleOf(m_valueType);
  // Whatever values_array contains is ignored here, including the "true" that saveToXml writes for
  // a plain task.
  if (rule.kind == ValueKind::kNone) return helper.isOk();
  if (rule.isList) {
    kx_security_xml::forEachChild(helper, values, "kxs:value", [&](const kx_XMLElement& value) {
      switch (rule.kind) {
        case ValueKind::kInteger:
          addIntValue(helper.getTextInt(value));
          break;
        case ValueKind::kNumber:
          addDoubleValue(helper.getTextFloat(value));
          break;
        default:
          addTextValue(helper.getText(value));
          break;
      }
      return true;
    });
  } else {
    // A single value missing from the file reads as 0 or the empty text.
    kx_XMLElement first;
    if (helper.hasChildElement(values, "kxs:value")) {
      first = helper.getChildElement(values, "kxs:value");
    }
    const bool present = !first.isNull();
    switch (rule.kind) {
      case ValueKind::kInteger:
        // The 0 is stored like a value from the file, so an upper limit given without a value
        // permits 0 and below.
        addIntValue(present ? helper.getTextInt(first) : 0);
        break;
      case ValueKind::kNumber:
        addDoubleValue(present ? helper.getTextFloat(first) : 0.0);
        break;
      default:
        addTextValue(present ? helper.getText(first) : std::string());
        break;
    }
  }
  return helper.isOk();
}

// Writes the same element names that loadFromXml looks up, so the two must change together.
bool kx_security_task::saveToXml(kx_XMLHelper& helper, const kx_XMLElement& element) const {
  helper.setTextInt(helper.createChildElement(element, "kxs:task_id"), m_taskID);
  helper.setText(helper.createChildElement(element, "kxs:short_desc"), m_shortDescription.c_str());
  helper.setText(helper.createChildElement(element, "kxs:long_desc"), m_longDescription.c_str());
  helper.setText(helper.createChildElement(element, "kxs:task_name"), m_taskName.c_str());
  helper.setTextInt(helper.createChildElement(element, "kxs:type"), m_valueType);
  const kx_XMLElement values = helper.createChildElement(element, "kxs:values_array");

  const TypeRule rule = ruleOf(m_valueType);
  // A plain task is tested by its type and not by its kind, because unknown types share kind
  // kNone; those get an empty values_array.
  if (m_valueType == kPlain) {
    helper.setText(helper.createChildElement(values, "kxs:value"), "true");
  } else if (rule.kind == ValueKind::kInteger) {
    for (const int value : m_intValues) {
      helper.setTextInt(helper.createChildElement(values, "kxs:value"), value);
    }
  } else if (rule.kind == ValueKind::kNumber) {
    for (const double value : m_doubleValues) {
      helper.setTextDouble(helper.createChildElement(values, "kxs:value"), value, 6);
    }
  } else if (rule.kind == ValueKind::kText) {
    for (const std::string& value : m_textValues) {
      helper.setText(helper.createChildElement(values, "kxs:value"), value.c_str());
    }
  }
  return helper.isOk();
}

}  // namespace tessolin
