// Puts the XML module's messages on a parser-library error list.
#pragma once

#include "xml_utils/kx_XmlModule.h"

namespace tessolin {
class kx_errs;
}

namespace kxparser_internal {

class kx_XmlErrorListSink : public kx_XmlMessageSink {
 public:
  // errs may be null: the messages are then dropped.
  explicit kx_XmlErrorListSink(tessolin::kx_errs* errs) : m_errs(errs) {}
  void addMessage(int number, const char* first, const char* second) override;
  bool isOk() const override;

 private:
  tessolin::kx_errs* m_errs;
};

}  // namespace kxparser_internal
