/*
 * Validates an element through its own save path: a throwaway document receives the saved XML, and
 * the schema reads it back from there.
 */
#include "xml_utils/kx_xml_IValidatable.h"

#include "kxparser/common/kx_errs.h"
#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xmlschema.h"

namespace tessolin {

std::string kx_xml_IValidatable::validateSaved(const kx_xmlschema* schema, bool all,
                                               const SaveFunction& save) const {
  const std::string typeName = getSchemaTypeName();
  kx_errs errs(2, true, 3);
  kxparser_internal::kx_XMLHelper helper(&errs, true, false);
  const kxparser_internal::kx_XMLElement root = helper.createDocument("MyName", nullptr);
  // A failed save is reported ahead of a missing schema, so with both problems the caller sees the
  // "Cannot create" text.
  if (root.isNull() || !save(&helper, root)) {
    return "Cannot create xml-element of the type " + typeName;
  }
  // Without a schema nothing can be shown valid.
  if (schema == nullptr) return "No XML schema given to check the type " + typeName;
  return all ? schema->validateAll(typeName.c_str(), &helper, root)
             : schema->validateStructure(typeName.c_str(), &helper, root);
}

}  // namespace tessolin
