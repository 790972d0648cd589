/*
 * Tears down the upload stream before its event sink, then withdraws the process-wide host
 * pointer.
 */
#include "nph_korvex/driver/global_context.h"

#include "nph_korvex/driver/process_host.h"
#include "tessolin/io/upload_stream.h"

namespace korvex {

CGlobalContext::CGlobalContext() = default;

CGlobalContext::~CGlobalContext() {
  uploadStream.reset();
  uploadEvents.reset();
  g_processHost.store(nullptr);
}

}  // namespace korvex
