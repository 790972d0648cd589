#include "xml_utils/xerces/kx_XMLMemHandler.h"

#include <new>

namespace kxparser_internal {

void* kx_XMLMemHandler::allocate(XMLSize_t size) { return ::operator new(size); }

void kx_XMLMemHandler::deallocate(void* p) { ::operator delete(p); }

}  // namespace kxparser_internal
