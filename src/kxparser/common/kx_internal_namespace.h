// The parser library keeps its internals in two namespaces of one name: the
// XML layer in ::kxparser_internal, the time and FDR helpers in
// tessolin::kxparser_internal. Inside namespace tessolin the nested one hides
// the other, so a header that names kxparser_internal::kx_XMLHelper there
// would stop compiling wherever one of the helpers' headers came first. The
// directive makes the XML layer's names reachable through the nested
// namespace as well; its own names still come first.
#pragma once

namespace kxparser_internal {}

namespace tessolin::kxparser_internal {
using namespace ::kxparser_internal;
}  // namespace tessolin::kxparser_internal
