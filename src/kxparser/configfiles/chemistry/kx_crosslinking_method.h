// One crosslinking method ("kxm:method"): how a crosslinked search runs.
// Optional name, strategy and description attributes (each written only when
// present), then up to five groups, each absent or present: the linkers, the
// accessions the search is restricted to, and the scope, filters and
// settings parameter groups. When the element holds several of one group
// only the first is read.
#pragma once

#include <memory>
#include <string>

#include "kxparser/configfiles/chemistry/kx_crosslinking_accessions.h"
#include "kxparser/configfiles/chemistry/kx_crosslinking_linkers.h"
#include "kxparser/configfiles/chemistry/kx_crosslinking_parameters.h"
#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

class kx_crosslinking_method : public kx_xml_IValidatable {
 public:
  kx_crosslinking_method() = default;
  kx_crosslinking_method(const kx_crosslinking_method& other);
  kx_crosslinking_method& operator=(const kx_crosslinking_method& other);
  ~kx_crosslinking_method() override = default;

  std::string getSchemaTypeName() const override { return "kxm:methodType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  // A failed load leaves what was read before the failure.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  std::string getName() const { return m_name; }
  bool hasName() const { return m_nameSet; }
  void setName(const char* name);
  // "NONE" or "BRUTE-FORCE" in any case, as the search set-up reads it.
  std::string getStrategy() const { return m_strategy; }
  bool hasStrategy() const { return m_strategySet; }
  void setStrategy(const char* strategy);
  std::string getDescription() const { return m_description; }
  bool hasDescription() const { return m_descriptionSet; }
  void setDescription(const char* description);

  // Each group, or null when the method has none.
  kx_crosslinking_linkers* getLinkers() const { return m_linkers.get(); }
  kx_crosslinking_accessions* getAccessions() const { return m_accessions.get(); }
  kx_crosslinking_scope* getScope() const { return m_scope.get(); }
  kx_crosslinking_filters* getFilters() const { return m_filters.get(); }
  kx_crosslinking_settings* getSettings() const { return m_settings.get(); }
  // Each replaces the group by a copy of group (null removes it).
  void setLinkers(const kx_crosslinking_linkers* group);
  void setAccessions(const kx_crosslinking_accessions* group);
  void setScope(const kx_crosslinking_scope* group);
  void setFilters(const kx_crosslinking_filters* group);
  void setSettings(const kx_crosslinking_settings* group);
  void clearGroups();

 private:
  void copyFrom(const kx_crosslinking_method& other);

  std::string m_name;
  bool m_nameSet = false;
  std::string m_strategy;
  bool m_strategySet = false;
  std::string m_description;
  bool m_descriptionSet = false;
  std::unique_ptr<kx_crosslinking_linkers> m_linkers;
  std::unique_ptr<kx_crosslinking_accessions> m_accessions;
  std::unique_ptr<kx_crosslinking_scope> m_scope;
  std::unique_ptr<kx_crosslinking_filters> m_filters;
  std::unique_ptr<kx_crosslinking_settings> m_settings;
};

}  // namespace tessolin
