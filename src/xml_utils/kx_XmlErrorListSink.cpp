/*
 * Passes each message on with just the arguments it has; a second without a first gets "" before
 * it, to keep its place. With no list, isOk is true.
 */
#include "xml_utils/kx_XmlErrorListSink.h"

#include "kxparser/common/kx_errs.h"

namespace kxparser_internal {

void kx_XmlErrorListSink::addMessage(int number, const char* first, const char* second) {
  if (m_errs == nullptr) return;
  if (second != nullptr) {
    m_errs->addMessage(number, first != nullptr ? first : "", second);
  } else if (first != nullptr) {
    m_errs->addMessage(number, first);
  } else {
    m_errs->addMessage(number);
  }
}

bool kx_XmlErrorListSink::isOk() const { return m_errs == nullptr || m_errs->isOk(); }

}  // namespace kxparser_internal
