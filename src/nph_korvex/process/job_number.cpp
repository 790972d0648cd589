/*
 * One process-wide atomic; whoever loads the published number also sees everything written before
 * its store.
 */
#include "nph_korvex/process/job_number.h"

#include <atomic>

namespace korvex {
namespace {

std::atomic<int> g_jobNumber{-1};

}  // namespace

int currentJobNumber() { return g_jobNumber.load(std::memory_order_acquire); }

void publishJobNumber(int job) { g_jobNumber.store(job, std::memory_order_release); }

}  // namespace korvex
