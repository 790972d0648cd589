#include "nph_korvex/quantitation/method_observer.h"

#include <atomic>

namespace korvex {

namespace {
// Atomic only so that a stray reader on another thread is not a data race;
// the announcements themselves are serialised by their callers.
std::atomic<bool> g_entryRefused{false};
}  // namespace

bool entryRefused() { return g_entryRefused.load(std::memory_order_relaxed); }

void setEntryRefused(bool refused) { g_entryRefused.store(refused, std::memory_order_relaxed); }

}  // namespace korvex
