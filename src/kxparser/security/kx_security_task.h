// One task of the security model: a numbered right that is either granted by
// its presence (value type 0) or carries values that limit it: one integer,
// an upper or lower integer limit, a list of integers, the same for numbers,
// one text or a list of texts. The value type decides which values a task
// accepts, whether a new value replaces the old one or joins a list, and how
// a candidate value is tested. The same kxs:task element describes a task in
// the task catalogue, in a group and in a session file.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "xml_utils/kx_XmlWriter.h"

namespace kxparser_internal {
class kx_XMLHelper;
}

namespace tessolin {

class kx_security_task {
 public:
  // Value types.
  static constexpr int kPlain = 0;
  static constexpr int kInteger = 1;
  static constexpr int kIntegerUpperLimit = 2;
  static constexpr int kIntegerLowerLimit = 3;
  static constexpr int kIntegerList = 4;
  static constexpr int kNumber = 5;
  static constexpr int kNumberUpperLimit = 6;
  static constexpr int kNumberLowerLimit = 7;
  static constexpr int kNumberList = 8;
  static constexpr int kText = 9;
  static constexpr int kTextList = 10;
  static constexpr int kGroupMembers = 11;
  static constexpr int kIntegerList2 = 12;

  // The empty task: id -1, type 0, no texts or values.
  kx_security_task() = default;
  kx_security_task(int taskId, int valueType);
  kx_security_task(const kx_security_task&) = default;
  kx_security_task& operator=(const kx_security_task&) = default;
  void assign(const kx_security_task& other) { *this = other; }

  int getID() const { return m_taskID; }
  int getType() const { return m_valueType; }
  const std::string& getShortDescription() const { return m_shortDescription; }
  const std::string& getLongDescription() const { return m_longDescription; }
  const std::string& getTaskName() const { return m_taskName; }
  void setID(int taskId) { m_taskID = taskId; }
  void setType(int valueType) { m_valueType = valueType; }
  void setShortDescription(std::string text) { m_shortDescription = std::move(text); }
  void setLongDescription(std::string text) { m_longDescription = std::move(text); }
  void setTaskName(std::string text) { m_taskName = std::move(text); }

  // Ascending copies of the values.
  std::vector<int> getIntValues() const;
  std::vector<double> getDoubleValues() const;
  std::vector<std::string> getTextValues() const;

  // False, with the task unchanged, when the type takes no value of the kind.
  bool addIntValue(int value);
  bool addDoubleValue(double value);
  bool addTextValue(const std::string& value);
  void clearValues();

  // The value tests; false for a type without such values and for a task
  // that holds no value.
  bool isIntValuePermitted(int value) const;
  bool isTextValuePermitted(const std::string& value) const;

  // Merges a task of the same id into this one so that the result grants
  // the most permissive value of both. This task's type and texts stay.
  void mergeFrom(const kx_security_task& added);

  // Read or write one kxs:task element; both return the document's state.
  bool loadFromXml(kxparser_internal::kx_XMLHelper& helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper& helper,
                 const kxparser_internal::kx_XMLElement& element) const;

 private:
  int m_taskID = -1;
  std::string m_shortDescription;
  std::string m_longDescription;
  std::string m_taskName;
  int m_valueType = kPlain;
  std::set<int> m_intValues;
  std::set<double> m_doubleValues;
  std::set<std::string> m_textValues;
};

}  // namespace tessolin
