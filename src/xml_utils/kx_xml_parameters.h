// An element holding a list of parameter elements, in document order. The
// base fixes the operations; kx_xml_parameter_list implements them once for
// any parameter class, so that the crosslinking and quantitation lists only
// name their schema types and item element. A list owns its parameters.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/common/kx_textcase.h"
#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"
#include "xml_utils/kx_xml_parameter.h"

namespace tessolin {

class kx_xml_parameters : public kx_xml_IValidatable {
 public:
  ~kx_xml_parameters() override = default;

  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  virtual int getNumberOfParameters() const = 0;
  virtual void clearParameters() = 0;
  // False, changing nothing, when index is not in [0, count).
  virtual bool deleteParameter(int index) = 0;
  // Deletes the first parameter whose name equals name ignoring letter case.
  virtual bool deleteParameterByName(const char* name) = 0;
  virtual std::string getItemTypeName() const = 0;
  // Appends one item element per parameter, in order.
  virtual bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                         const kxparser_internal::kx_XMLElement& element) const = 0;
};

// TParameter derives from kx_xml_parameter and is default-constructible and
// copy-constructible.
template <typename TParameter>
class kx_xml_parameter_list : public kx_xml_parameters {
 public:
  kx_xml_parameter_list() = default;
  kx_xml_parameter_list(const kx_xml_parameter_list& other) : kx_xml_parameters() {
    copyFrom(other);
  }
  kx_xml_parameter_list& operator=(const kx_xml_parameter_list& other) {
    copyFrom(other);
    return *this;
  }

  // The element name of one item ("kxm:parameter", "parameter").
  virtual std::string getItemElementName() const = 0;

  int getNumberOfParameters() const override { return static_cast<int>(m_parameters.size()); }
  void clearParameters() override { m_parameters.clear(); }
  bool deleteParameter(int index) override {
    if (index < 0 || index >= getNumberOfParameters()) return false;
    m_parameters.erase(m_parameters.begin() + index);
    return true;
  }
  bool deleteParameterByName(const char* name) override {
    const std::string wanted = name != nullptr ? name : "";
    for (auto it = m_parameters.begin(); it != m_parameters.end(); ++it) {
      if (textcase::equalsIgnoreCase((*it)->getName(), wanted)) {
        m_parameters.erase(it);
        return true;
      }
    }
    return false;
  }

  TParameter* getParameter(int index) const {
    if (index < 0 || index >= getNumberOfParameters()) return nullptr;
    return m_parameters[static_cast<std::size_t>(index)].get();
  }
  // Takes ownership; returns the parameter.
  TParameter* addParameter(std::unique_ptr<TParameter> parameter) {
    m_parameters.push_back(std::move(parameter));
    return m_parameters.back().get();
  }

  // Replaces the list by the item children of element. Stops with false at
  // the first item that fails to load (that item is dropped, the earlier ones
  // kept) or when the helper already reports an error.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element) {
    clearParameters();
    const std::string itemName = getItemElementName();
    kxparser_internal::kx_XMLChildList list = helper->getChildList(element, itemName.c_str());
    if (!helper->isOk() || list.nodes == nullptr) {
      helper->releaseChildList(list);
      return false;
    }
    for (int position = helper->listFirst(list); !helper->listAtEnd(list, position);
         helper->listNext(list, position)) {
      auto parameter = std::make_unique<TParameter>();
      if (!parameter->loadFromXml(helper, helper->listItem(list, position))) {
        helper->releaseChildList(list);
        return false;
      }
      m_parameters.push_back(std::move(parameter));
    }
    helper->releaseChildList(list);
    return helper->isOk();
  }

  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override {
    const std::string itemName = getItemElementName();
    for (const auto& parameter : m_parameters) {
      const kxparser_internal::kx_XMLElement item =
          helper->createChildElement(element, itemName.c_str());
      if (!helper->isOk()) return false;
      if (!parameter->saveToXml(helper, item)) return false;
    }
    return helper->isOk();
  }

  // Deep copy; a no-op onto itself.
  void copyFrom(const kx_xml_parameter_list& other) {
    if (&other == this) return;
    clearParameters();
    for (const auto& parameter : other.m_parameters) {
      auto copy = std::make_unique<TParameter>();
      copy->assignFrom(*parameter);
      m_parameters.push_back(std::move(copy));
    }
  }

 private:
  std::vector<std::unique_ptr<TParameter>> m_parameters;
};

}  // namespace tessolin
