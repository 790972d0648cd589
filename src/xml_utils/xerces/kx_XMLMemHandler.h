// The memory manager handed to Xerces-C for the library itself and for every
// parser, document and serializer of a helper: plain global new and delete, so
// that an allocation failure surfaces as std::bad_alloc.
#pragma once

#include <xercesc/framework/MemoryManager.hpp>

namespace kxparser_internal {

class kx_XMLMemHandler : public xercesc::MemoryManager {
 public:
  void* allocate(XMLSize_t size) override;
  void deallocate(void* p) override;
  xercesc::MemoryManager* getExceptionMemoryManager() override { return this; }
};

}  // namespace kxparser_internal
