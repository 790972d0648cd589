// The crosslinkers of a crosslinking method ("kxm:linkers"). Each linker
// ("kxm:linker") names a modification by its modification-file name
// (ModFileName), lists the monolink codes it may leave ("kxm:monolink", the
// code as element text) and the linkers it does not pair with
// ("kxm:does_not_pair_with", each a ModFileName).
//
// Every class loads itself from an element, saves itself into an element the
// caller has created, copies itself deeply and checks itself against its
// schema type. A load first empties what it fills and stops with false at
// the first error the helper reports, keeping what it read before.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

class kx_crosslinking_monolink : public kx_xml_IValidatable {
 public:
  kx_crosslinking_monolink() = default;
  kx_crosslinking_monolink(const kx_crosslinking_monolink& other) = default;
  kx_crosslinking_monolink& operator=(const kx_crosslinking_monolink& other) = default;
  ~kx_crosslinking_monolink() override = default;

  std::string getSchemaTypeName() const override { return "kxm:monolinkType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  const std::string& getText() const { return m_text; }
  void setText(const char* text) { m_text = text != nullptr ? text : ""; }

 private:
  std::string m_text;
};

class kx_crosslinking_does_not_pair_with : public kx_xml_IValidatable {
 public:
  kx_crosslinking_does_not_pair_with() = default;
  kx_crosslinking_does_not_pair_with(const kx_crosslinking_does_not_pair_with& other);
  kx_crosslinking_does_not_pair_with& operator=(const kx_crosslinking_does_not_pair_with& other);
  ~kx_crosslinking_does_not_pair_with() override = default;

  std::string getSchemaTypeName() const override { return "kxm:doesNotPairWithType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  std::string getModFileName() const { return m_modFileName; }
  bool hasModFileName() const { return m_modFileNameSet; }
  void setModFileName(const char* name);

 private:
  std::string m_modFileName;
  bool m_modFileNameSet = false;
};

class kx_crosslinking_linker : public kx_xml_IValidatable {
 public:
  kx_crosslinking_linker() = default;
  kx_crosslinking_linker(const kx_crosslinking_linker& other);
  kx_crosslinking_linker& operator=(const kx_crosslinking_linker& other);
  ~kx_crosslinking_linker() override = default;

  std::string getSchemaTypeName() const override { return "kxm:linkerType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  std::string getModFileName() const { return m_modFileName; }
  bool hasModFileName() const { return m_modFileNameSet; }
  void setModFileName(const char* name);

  int getNumberOfMonolinks() const { return static_cast<int>(m_monolinks.size()); }
  // The caller keeps 0 <= index < getNumberOfMonolinks().
  const kx_crosslinking_monolink* getMonolink(int index) const {
    return m_monolinks[static_cast<std::size_t>(index)].get();
  }
  void appendMonolink(const kx_crosslinking_monolink& monolink);

  int getNumberOfDoesNotPairWith() const { return static_cast<int>(m_doesNotPairWith.size()); }
  // The caller keeps 0 <= index < getNumberOfDoesNotPairWith().
  const kx_crosslinking_does_not_pair_with* getDoesNotPairWith(int index) const {
    return m_doesNotPairWith[static_cast<std::size_t>(index)].get();
  }
  void appendDoesNotPairWith(const kx_crosslinking_does_not_pair_with& entry);

 private:
  void copyFrom(const kx_crosslinking_linker& other);

  std::string m_modFileName;
  bool m_modFileNameSet = false;
  std::vector<std::unique_ptr<kx_crosslinking_monolink>> m_monolinks;
  std::vector<std::unique_ptr<kx_crosslinking_does_not_pair_with>> m_doesNotPairWith;
};

class kx_crosslinking_linkers : public kx_xml_IValidatable {
 public:
  kx_crosslinking_linkers() = default;
  kx_crosslinking_linkers(const kx_crosslinking_linkers& other);
  kx_crosslinking_linkers& operator=(const kx_crosslinking_linkers& other);
  ~kx_crosslinking_linkers() override = default;

  std::string getSchemaTypeName() const override { return "kxm:linkersType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  int getNumberOfLinkers() const { return static_cast<int>(m_linkers.size()); }
  // The caller keeps 0 <= index < getNumberOfLinkers().
  const kx_crosslinking_linker* getLinker(int index) const {
    return m_linkers[static_cast<std::size_t>(index)].get();
  }
  void appendLinker(const kx_crosslinking_linker& linker);

 private:
  std::vector<std::unique_ptr<kx_crosslinking_linker>> m_linkers;
};

}  // namespace tessolin
