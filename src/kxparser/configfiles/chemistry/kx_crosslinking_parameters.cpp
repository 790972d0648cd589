/*
 * Finds a group's parameter by a scan in list order, testing hasName first so that an empty search
 * name cannot match a parameter without a name attribute.
 */
#include "kxparser/configfiles/chemistry/kx_crosslinking_parameters.h"

#include "kxparser/common/kx_textcase.h"

namespace tessolin {

kx_crosslinking_parameter* kx_crosslinking_parameters::getParameterByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < getNumberOfParameters(); ++i) {
    kx_crosslinking_parameter* parameter = getParameter(i);
    if (parameter->hasName() && textcase::equalsIgnoreCase(parameter->getName(), name)) {
      return parameter;
    }
  }
  return nullptr;
}

}  // namespace tessolin
