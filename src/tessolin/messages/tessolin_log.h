// The engine's logger: an error list of the parser library through which
// engine functions announce themselves in the library's logging, with the
// engine trace table registered under the key pair (2, 0). It keeps entries
// up to severity 2, does not fold repeats and reports to the logging monitor
// as source 2. The error reporter owns the one the engine uses; engine code
// calls logFormatted on it with a trace number, its source file and line.
#pragma once

#include "kxparser/common/kx_errs.h"

namespace tessolin {

class tessolin_log : public kx_errs {
 public:
  static constexpr int kLoggingLevel = 2;
  static constexpr int kMonitorSource = 2;

  tessolin_log();
};

}  // namespace tessolin
