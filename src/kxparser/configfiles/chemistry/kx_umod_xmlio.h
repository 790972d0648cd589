// Reading and writing rules shared by the Unimod element classes: optional
// attributes held beside a "set" flag, booleans that read "true", "1" or
// "yes" in any case and are written "true" or "false", and owned lists of
// repeated child elements. Every read returns false as soon as the helper's
// state is bad, leaving what was read so far in place.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "xml_utils/kx_XMLHelper.h"

namespace tessolin::umod_xml {

using Helper = kxparser_internal::kx_XMLHelper;
using Element = kxparser_internal::kx_XMLElement;
// Writing goes through the writer interface: a DOM document (Helper) or a
// text tree (kxparser_internal::kx_XmlTextTree).
using Writer = kxparser_internal::kx_XmlWriter;

bool parseBool(const std::string& text);

// Each reads the attribute only when present (the helper also accepts a child
// element of that name), setting value and flag; returns the helper's state.
bool readText(Helper* helper, const Element& element, const char* name, std::string& value,
              bool& set);
bool readBool(Helper* helper, const Element& element, const char* name, bool& value, bool& set);
bool readInt(Helper* helper, const Element& element, const char* name, int& value, bool& set);
// As readInt, for a mass in Da: a number that is no mass chemistry reaches
// (kx_XMLHelper::checkMass) is refused.
bool readMass(Helper* helper, const Element& element, const char* name, double& value, bool& set);
// The text content of the first child element of that name, when there is one.
bool readChildText(Helper* helper, const Element& element, const char* name, std::string& value,
                   bool& set);

// Each writes only when set; returns the helper's state.
bool writeText(Writer* helper, const Element& element, const char* name, const std::string& value,
               bool set);
bool writeBool(Writer* helper, const Element& element, const char* name, bool value, bool set);
bool writeInt(Writer* helper, const Element& element, const char* name, int value, bool set);
// precision digits after the decimal point.
bool writeDouble(Writer* helper, const Element& element, const char* name, double value,
                 int precision, bool set);
// A child element of that name holding value as its text.
bool writeChildText(Writer* helper, const Element& element, const char* name,
                    const std::string& value);

// Replaces items by one new T per child element of exactly that name, in
// document order, each filled by load(item, helper, child). A failing item is
// dropped and the read stops with false.
template <typename T, typename Load>
bool readChildren(Helper* helper, const Element& element, const char* name,
                  std::vector<std::unique_ptr<T>>& items, Load load) {
  items.clear();
  kxparser_internal::kx_XMLChildList list = helper->getChildList(element, name);
  bool ok = helper->isOk();
  for (int position = helper->listFirst(list); ok && !helper->listAtEnd(list, position);
       helper->listNext(list, position)) {
    const Element child = helper->listItem(list, position);
    if (child.isNull()) continue;
    auto item = std::make_unique<T>();
    ok = load(*item, helper, child) && helper->isOk();
    if (ok) items.push_back(std::move(item));
  }
  helper->releaseChildList(list);
  return ok;
}

// One child element of that name per item, in order, filled by
// save(item, helper, child).
template <typename AnyWriter, typename Items, typename Save>
bool writeChildren(AnyWriter* helper, const Element& element, const char* name, const Items& items,
                   Save save) {
  for (const auto& item : items) {
    const Element child = helper->createChildElement(element, name);
    if (child.isNull() || !helper->isOk()) return false;
    if (!save(*item, helper, child)) return false;
  }
  return helper->isOk();
}

// The first child element of that name read into a new T, kept in item
// only on success; without such a child item is left empty and the read
// succeeds.
template <typename T>
bool readFirstChild(Helper* helper, const Element& element, const char* name,
                    std::unique_ptr<T>& item) {
  item.reset();
  if (!helper->hasChildElement(element, name, 0)) return helper->isOk();
  const Element child = helper->getChildElement(element, name, 0);
  if (!helper->isOk()) return false;
  auto read = std::make_unique<T>();
  if (!read->loadFromXml(helper, child) || !helper->isOk()) return false;
  item = std::move(read);
  return true;
}

// A child element of that name filled by the saveToXml of what item points
// to; nothing for an empty item.
template <typename AnyWriter, typename Pointer>
bool writeChild(AnyWriter* helper, const Element& element, const char* name, const Pointer& item) {
  if (!item) return helper->isOk();
  const Element child = helper->createChildElement(element, name);
  if (child.isNull() || !helper->isOk()) return false;
  return item->saveToXml(helper, child);
}

// Copies an optional text: the value only when from is set, else an empty
// text; the flag always.
inline void copyText(std::string& to, bool& toSet, const std::string& from, bool fromSet) {
  to = fromSet ? from : std::string();
  toSet = fromSet;
}

// The item at index; null when index is out of range.
template <typename T>
const T* itemAt(const std::vector<std::unique_ptr<T>>& items, int index) {
  if (index < 0 || index >= static_cast<int>(items.size())) return nullptr;
  return items[static_cast<std::size_t>(index)].get();
}

// A deep copy of an optional child; empty for an empty item.
template <typename T>
std::unique_ptr<T> copyItem(const std::unique_ptr<T>& item) {
  return item ? std::make_unique<T>(*item) : nullptr;
}

template <typename T>
void copyItems(std::vector<std::unique_ptr<T>>& to, const std::vector<std::unique_ptr<T>>& from) {
  if (&to == &from) return;
  to.clear();
  to.reserve(from.size());
  for (const auto& item : from) to.push_back(std::make_unique<T>(*item));
}

}  // namespace tessolin::umod_xml
