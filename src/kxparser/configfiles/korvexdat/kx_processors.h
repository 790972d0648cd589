// Processor detection. A kx_processors finds, once and when it is built, the
// machine's logical processors with the package, core and thread each belongs
// to, and then answers queries about them and binds threads (or, through its
// implementation, the whole process) to them. It is its own error list: a
// failed detection leaves error 0x150 or 0x151 and an empty map, so that no
// processor is valid and nothing is bound; queries about unknown numbers and
// refused bindings leave warnings.
//
// Thread-safety: after construction the processor map is only read, so the
// queries and bindThreadToProcessor may be called from many threads at once;
// their messages go through the error list's own lock.
#pragma once

#include <memory>
#include <vector>

#include "kxparser/common/kx_errs.h"

namespace tessolin {

class kx_processors_impl;
struct kx_processors_probe;

class kx_processors : public kx_errs {
 public:
  // Detects this machine's processors.
  kx_processors();
  // Detects what the probe describes (a synthetic topology, another vendor,
  // other processor groups); tests use it.
  explicit kx_processors(const kx_processors_probe& probe);
  ~kx_processors() override;

  kx_processors(const kx_processors&) = delete;
  kx_processors& operator=(const kx_processors&) = delete;

  // -1 for a number that is not a logical processor (warning 0x155).
  int getCoreId(int logicalNumber);
  int getPackageId(int logicalNumber);
  // Every logical processor, ascending.
  std::vector<int> getLogicalProcessors() const;
  // False, with warning 0x155, for a number that is not a logical processor.
  bool isLogicalProcessorValid(int logicalNumber);
  // True when the whole process can be bound at once (one processor group).
  bool isProcessAffinitySupported() const;
  // Binds the calling thread to the processor; false (warning 0x152 or
  // 0x154) when the number is unknown or the system refuses.
  bool bindThreadToProcessor(int logicalNumber);

  // The work behind this object, for callers that bind the whole process.
  kx_processors_impl& impl() { return *m_impl; }
  const kx_processors_impl& impl() const { return *m_impl; }

 private:
  std::unique_ptr<kx_processors_impl> m_impl;
};

}  // namespace tessolin
