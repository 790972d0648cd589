// The parser library's message tables, each kept as data in its own .def file.
// The registry of kx_log takes them under fixed key pairs: the debug table as
// (3, 0), the main table as (3, 1), the engine trace table as (2, 0).
#pragma once

#include <span>

#include "kxparser/common/kx_message_row.h"

namespace tessolin {

std::span<const kx_message_row> mainMessageTable();
std::span<const kx_message_row> debugMessageTable();
std::span<const kx_message_row> traceMessageTable();

}  // namespace tessolin
