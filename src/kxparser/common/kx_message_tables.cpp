#include "kxparser/common/kx_message_tables.h"

namespace tessolin {
namespace {

// Each .def file undefines KX_MESSAGE at its end, so it is defined again
// before every inclusion.

constexpr kx_message_row kMainMessages[] = {
#define KX_MESSAGE(number, severity, text) {severity, number, text},
#include "kxparser/common/kx_main_messages.def"
};

constexpr kx_message_row kDebugMessages[] = {
#define KX_MESSAGE(number, severity, text) {severity, number, text},
#include "kxparser/common/kx_debug_messages.def"
};

constexpr kx_message_row kTraceMessages[] = {
#define KX_MESSAGE(number, severity, text) {severity, number, text},
#include "kxparser/common/kx_trace_messages.def"
};

}  // namespace

std::span<const kx_message_row> mainMessageTable() { return kMainMessages; }

std::span<const kx_message_row> debugMessageTable() { return kDebugMessages; }

std::span<const kx_message_row> traceMessageTable() { return kTraceMessages; }

}  // namespace tessolin
