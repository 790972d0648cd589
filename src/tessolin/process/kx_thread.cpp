/*
 * Runs a function on a new platform thread and carries its arguments, exit code and CPU times in
 * one object. Construction starts the thread at once: start hands the object to run, which
 * publishes the thread id and calls the entry. For argument lists that entry can be invokeLastArg,
 * which finds the real body in the list. The owner calls join before destruction, because the
 * running thread keeps using the object.
 */
#include "tessolin/process/kx_thread.h"

#include <limits>

#include "kxparser/common/kx_errs.h"
#include "platform/process_times.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/processor_selection.h"

namespace tessolin {
namespace {

// Caps at 2147483647 ms, about 24.8 days, so that a longer time stays at the maximum instead of
// turning negative.
std::int32_t toInt32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

void getProcessCpuTimes(CpuTimes& times) {
  const korvex::platform::ProcessTimes now = korvex::platform::readProcessTimes();
  times.userMs = toInt32(now.userMilliseconds);
  times.kernelMs = toInt32(now.kernelMilliseconds);
  times.elapsedMs = toInt32(now.elapsedMilliseconds);
}

void addCpuTimes(CpuTimes& total, const CpuTimes& record) {
  total.userMs += record.userMs;
  total.kernelMs += record.kernelMs;
}

namespace kx_thread {

IThreadArg::~IThreadArg() = default;

CThread::CThread(Entry entry, int /*tag*/, IThreadArg** args, int processor, bool option)
    : m_entry(entry),
      m_processor(processor),
      m_stackSize(kDefaultStackSize),
      m_option(option),
      m_data(nullptr),
      m_cpuTimes(std::make_unique<CpuTimes>()),
      m_args(args) {
  m_started = start();
}

CThread::CThread(Entry entry, void* data, int processor, bool option, int stackSize)
    : m_entry(entry),
      m_processor(processor),
      m_stackSize(stackSize),
      m_option(option),
      m_data(data),
      m_cpuTimes(std::make_unique<CpuTimes>()),
      m_args(nullptr) {
  m_started = start();
}

CThread::~CThread() {
  korvex::platform::releaseThread(m_handle);
  if (m_args != nullptr) {
    // The count is copied out before the loop, whose first delete frees the holder it came from.
    // If element 0 holds no int, the length is unknown and only that element is freed with the
    // array.
    const auto* count = argumentAs<int>(m_args[0]);
    const int elements = count != nullptr ? count->value() : 1;
    for (int i = 0; i < elements; ++i) delete m_args[i];
    delete[] m_args;
  }
}

bool CThread::start() {
  const int error = korvex::platform::startThread(m_handle, m_stackSize, &CThread::run, this);
  if (error != 0) {
    errorReporter().report(333, -1, __LINE__, __FILE__,
                           kx_errs::systemErrorText(static_cast<unsigned>(error)));
    return false;
  }
  return true;
}

unsigned CThread::run(void* self) {
  auto* thread = static_cast<CThread*>(self);
  thread->m_threadId.store(korvex::platform::currentThreadId(), std::memory_order_release);
  return thread->m_entry(thread);
}

unsigned CThread::invokeLastArg(CThread* thread) {
  IThreadArg** args = thread->m_args;
  if (args == nullptr) return kBadArgumentList;
  const auto* count = argumentAs<int>(args[0]);
  // At least two elements are needed, the count and the body. With a count of 4 the body is
  // args[3].
  if (count == nullptr || count->value() < 2) return kBadArgumentList;
  const auto* body = argumentAs<ThreadBody>(args[count->value() - 1]);
  if (body == nullptr || body->value() == nullptr) return kBadArgumentList;
  return body->value()(thread);
}

void CThread::bindToProcessor() {
  if (m_processor != -1) {
    ProcessorSelection& selection = getProcessorSelection();
    if (!selection.detector().isProcessAffinitySupported() &&
        !selection.detector().bindThreadToProcessor(m_processor)) {
      errorReporter().report(337, -1, __LINE__, __FILE__, m_processor, "Unknown");
    }
  }
  m_bound = true;
}

void CThread::recordCpuTimes() { getProcessCpuTimes(*m_cpuTimes); }

bool CThread::join() {
  if (!m_started) return false;
  // A repeated join succeeds without touching the handle again, and the exit code from the first
  // one stays.
  if (m_joined) return true;
  if (korvex::platform::joinThread(m_handle, m_exitCode) != 0) return false;
  m_joined = true;
  return true;
}

}  // namespace kx_thread
}  // namespace tessolin
