/*
 * Constructs the logger's error list first, then registers the engine's trace table on it.
 */
#include "tessolin/messages/tessolin_log.h"

#include "kxparser/common/kx_message_tables.h"

namespace tessolin {

tessolin_log::tessolin_log() : kx_errs(kLoggingLevel, false, kMonitorSource) {
  registerMessages(traceMessageTable(), kEngineOwner, kTraceTable);
}

}  // namespace tessolin
