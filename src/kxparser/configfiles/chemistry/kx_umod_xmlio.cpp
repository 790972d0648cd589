/*
 * Moves single optional values between XML and a variable paired with a set flag. The readers
 * touch that pair only when the attribute or child exists, so an absent one keeps what the caller
 * had. Each function reports the helper's state even when it had nothing to do, which lets callers
 * chain them with && and stop at an earlier failure.
 */
#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

#include <cstdio>

#include "kxparser/common/kx_textcase.h"

namespace tessolin::umod_xml {

// Unknown text is no error: "on" gives false, and readBool still marks the value as set.
bool parseBool(const std::string& text) {
  return textcase::equalsIgnoreCase(text, "true") || textcase::equalsIgnoreCase(text, "yes") ||
         text == "1";
}

bool readText(Helper* helper, const Element& element, const char* name, std::string& value,
              bool& set) {
  std::string text;
  if (helper->readAttribute(element, name, text, false)) {
    value = text;
    set = true;
  }
  return helper->isOk();
}

bool readBool(Helper* helper, const Element& element, const char* name, bool& value, bool& set) {
  std::string text;
  if (helper->readAttribute(element, name, text, false)) {
    value = parseBool(text);
    set = true;
  }
  return helper->isOk();
}

bool readInt(Helper* helper, const Element& element, const char* name, int& value, bool& set) {
  if (!helper->hasAttribute(element, name)) return helper->isOk();
  // The current value goes in as the fallback, and the result stays in a local until the helper is
  // known to be good, so a failed read changes neither value nor flag.
  const int read = helper->getIntAttribute(element, name, false, value);
  if (!helper->isOk()) return false;
  value = read;
  set = true;
  return true;
}

bool readMass(Helper* helper, const Element& element, const char* name, double& value,
                bool& set) {
  // The raw text is fetched besides the number because checkMass judges both; value and flag
  // change only after it accepts them.
  std::string text;
  if (!helper->readAttribute(element, name, text, false)) return helper->isOk();
  const double read = helper->getDoubleAttribute(element, name, false, value);
  if (!helper->isOk() || !helper->checkMass(name, text, read)) return false;
  value = read;
  set = true;
  return true;
}

bool readChildText(Helper* helper, const Element& element, const char* name, std::string& value,
                   bool& set) {
  if (!helper->hasChildElement(element, name, 0)) return helper->isOk();
  const Element child = helper->getChildElement(element, name, 0);
  if (!helper->isOk()) return false;
  // An existing but empty child still sets the flag, which keeps it distinct from a missing one.
  // The value is already replaced when the final state check fails.
  value = helper->getText(child);
  set = true;
  return helper->isOk();
}

bool writeText(Writer* helper, const Element& element, const char* name, const std::string& value,
               bool set) {
  if (set) helper->setAttribute(element, name, value.c_str(), true);
  return helper->isOk();
}

bool writeBool(Writer* helper, const Element& element, const char* name, bool value, bool set) {
  return writeText(helper, element, name, value ? "true" : "false", set);
}

bool writeInt(Writer* helper, const Element& element, const char* name, int value, bool set) {
  if (set) helper->setIntAttribute(element, name, value, true);
  return helper->isOk();
}

bool writeDouble(Writer* helper, const Element& element, const char* name, double value,
                 int precision, bool set) {
  if (!set) return helper->isOk();
  // The largest double has 309 digits before the point; with sign, point and terminator that
  // leaves room for 200 decimals. A higher precision could be cut short by snprintf. With
  // precision 2, 1.5 becomes "1.50".
  char text[512];  // room for any double in fixed notation
  std::snprintf(text, sizeof text, "%.*f", precision, value);
  return writeText(helper, element, name, text, true);
}

// Creates the element even for an empty value, so callers with an optional text must test their
// flag first.
bool writeChildText(Writer* helper, const Element& element, const char* name,
                    const std::string& value) {
  const Element child = helper->createChildElement(element, name);
  if (child.isNull() || !helper->isOk()) return false;
  helper->setText(child, value.c_str());
  return helper->isOk();
}

}  // namespace tessolin::umod_xml
