// CGlobalContext: the process context of one nph-korvex run. It lives inside
// the driver and owns the upload's event sink and stream; its address is what
// the process object and every process-wide accessor are built with.
// Destroying it clears g_processHost, so nothing reaches a host whose driver
// is gone.
#pragma once

#include <memory>

namespace tessolin {
class CBaseUploadStream;
class CBaseUploadStreamEvents;
}  // namespace tessolin

namespace korvex {

class CGlobalContext {
 public:
  CGlobalContext();
  virtual ~CGlobalContext();
  CGlobalContext(const CGlobalContext&) = delete;
  CGlobalContext& operator=(const CGlobalContext&) = delete;

  std::unique_ptr<tessolin::CBaseUploadStreamEvents> uploadEvents;
  std::unique_ptr<tessolin::CBaseUploadStream> uploadStream;
};

}  // namespace korvex
