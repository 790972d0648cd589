/*
 * Reads a path's access list through libacl and searches its text by whole lines.
 */
#include "support/access_list_text.h"

#include <sys/acl.h>

namespace korvex::test {

std::string accessListText(const std::filesystem::path& path, bool defaultList) {
  acl_t list = acl_get_file(path.c_str(), defaultList ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS);
  if (list == nullptr) return "";
  char* text = acl_to_text(list, nullptr);
  std::string copy = text != nullptr ? text : "";
  acl_free(text);
  acl_free(list);
  return copy;
}

bool hasAccessEntry(const std::filesystem::path& path, const std::string& entry, bool defaultList) {
  // The added newline lets the first entry match like the rest, while a mere part of an entry
  // matches nothing.
  return ("\n" + accessListText(path, defaultList)).find("\n" + entry + "\n") != std::string::npos;
}

}  // namespace korvex::test
