/*
 * Passes each query and binding on to the implementation object, which does the detection while it
 * is being constructed.
 */
#include "kxparser/configfiles/korvexdat/kx_processors.h"

#include "kxparser/configfiles/korvexdat/kx_processors_impl.h"

namespace tessolin {

kx_processors::kx_processors() : kx_processors(kx_processors_probe()) {}

// The kx_errs base is complete before m_impl is built, so detection can already report through
// this object.
kx_processors::kx_processors(const kx_processors_probe& probe)
    : m_impl(std::make_unique<kx_processors_impl>(this, probe)) {}

// Defined here because deleting through the unique_ptr needs the complete kx_processors_impl type.
kx_processors::~kx_processors() = default;

int kx_processors::getCoreId(int logicalNumber) { return m_impl->getCoreId(logicalNumber); }

int kx_processors::getPackageId(int logicalNumber) { return m_impl->getPackageId(logicalNumber); }

std::vector<int> kx_processors::getLogicalProcessors() const {
  return m_impl->getLogicalProcessors();
}

bool kx_processors::isLogicalProcessorValid(int logicalNumber) {
  return m_impl->isLogicalProcessorValid(logicalNumber);
}

bool kx_processors::isProcessAffinitySupported() const {
  return m_impl->isProcessAffinitySupported();
}

bool kx_processors::bindThreadToProcessor(int logicalNumber) {
  return m_impl->bindThreadToProcessor(logicalNumber);
}

}  // namespace tessolin
