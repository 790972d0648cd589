// Every worker thread of the engine starts through kx_thread::CThread: search
// threads, spectral-library search threads, the cluster's threads and the
// threads that run outside programs. The constructor starts the thread (128
// KiB of stack); the thread binds itself to its logical processor first
// (bindToProcessor), records the process's CPU times last (recordCpuTimes),
// and the owner waits for it with join before it reads those times and
// destroys the object.
//
// Arguments reach the thread as one untyped data pointer, or as an argument
// list: an array made with new[] of IThreadArg pointers that the CThread owns
// from then on. Element 0 holds the element count (an int, itself included),
// elements 1 .. n-2 what the body reads, and element n-1 the body function
// (a ThreadBody), which invokeLastArg calls with the CThread.
//
//   auto** args = new kx_thread::IThreadArg*[4]{
//       new kx_thread::kx_thread_arg<int>(4), new kx_thread::kx_thread_arg<Search*>(search),
//       new kx_thread::kx_thread_arg<int>(databaseIndex),
//       new kx_thread::kx_thread_arg<kx_thread::ThreadBody>(&searchBody)};
//   kx_thread::CThread thread(&kx_thread::CThread::invokeLastArg, 0, args, processor, true);
//
// Thread-safety: the creating thread writes every member before the thread
// starts; the thread writes bound and the CPU times, which the owner reads
// only after join has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/native_thread.h"

namespace tessolin {

// Milliseconds of the process: user CPU, kernel CPU, and wall time since the
// process was created.
struct CpuTimes {
  std::int32_t userMs = 0;
  std::int32_t kernelMs = 0;
  std::int32_t elapsedMs = 0;
};

// The process's times at this moment.
void getProcessCpuTimes(CpuTimes& times);
// Adds the user and kernel times of record into total; total's elapsed time
// stays.
void addCpuTimes(CpuTimes& total, const CpuTimes& record);

namespace kx_thread {

class IThreadArg {
 public:
  virtual ~IThreadArg() = 0;
};

template <typename T>
class kx_thread_arg : public IThreadArg {
 public:
  explicit kx_thread_arg(T value) : m_value(value) {}
  ~kx_thread_arg() override = default;

  T& value() { return m_value; }
  const T& value() const { return m_value; }

 private:
  T m_value;
};

// The holder of type T behind an element, or null when it holds another type.
template <typename T>
kx_thread_arg<T>* argumentAs(IThreadArg* argument) {
  return dynamic_cast<kx_thread_arg<T>*>(argument);
}

// The body of a thread started with an argument list: it receives the CThread
// as an untyped pointer and returns the thread's exit code.
using ThreadBody = unsigned (*)(void* thread);

class CThread {
 public:
  using Entry = unsigned (*)(CThread* thread);
  static constexpr std::int32_t kDefaultStackSize = 0x20000;
  // What invokeLastArg returns for a list it can't use.
  static constexpr unsigned kBadArgumentList = 0xFFFFFFFFu;

  // Starts entry with an argument list, which this object owns from now on.
  // tag tells the caller's kind of thread and is not read; option is kept
  // and not read either.
  CThread(Entry entry, int tag, IThreadArg** args, int processor, bool option);
  // Starts entry with a data pointer that the body reads through data().
  CThread(Entry entry, void* data, int processor, bool option, int stackSize);
  // Does not wait for the thread or stop it: the owner joins first. Frees the
  // argument list, every holder included.
  ~CThread();

  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Entry for argument lists: calls the body held in the last element.
  static unsigned invokeLastArg(CThread* thread);

  // Called by the body first, on its own thread. Binds the thread to its
  // processor unless the processor is -1 or the whole process is bound to
  // the selected processors already; a refused binding is message 337.
  void bindToProcessor();
  // Called by the body last, on its own thread.
  void recordCpuTimes();
  // Waits without time limit for the end of the thread; false at once when it
  // never started.
  bool join();

  bool started() const { return m_started; }
  bool bound() const { return m_bound; }
  bool joined() const { return m_joined; }
  int processor() const { return m_processor; }
  std::int32_t stackSize() const { return m_stackSize; }
  bool option() const { return m_option; }
  void* data() const { return m_data; }
  IThreadArg** args() const { return m_args; }
  // The body's recorded times; read after join.
  const CpuTimes& cpuTimes() const { return *m_cpuTimes; }
  // The exit code of a joined thread.
  unsigned exitCode() const { return m_exitCode; }
  // The system's id of the thread; 0 until the thread has begun.
  std::uint32_t threadId() const { return m_threadId.load(std::memory_order_acquire); }

 private:
  bool start();
  static unsigned run(void* self);

  Entry m_entry;
  std::int32_t m_processor;
  std::int32_t m_stackSize;
  bool m_option;
  void* m_data;
  std::atomic<std::uint32_t> m_threadId{0};
  bool m_started = false;
  bool m_bound = false;
  bool m_joined = false;
  korvex::platform::NativeThread m_handle;
  std::unique_ptr<CpuTimes> m_cpuTimes;
  IThreadArg** m_args;
  unsigned m_exitCode = 0;
};

}  // namespace kx_thread
}  // namespace tessolin
