/*
 * Runs thread bodies on CThread in its two forms, one handed a list of argument holders and one a
 * plain data pointer, and checks what the body saw, what the thread object reports and when the
 * list is freed. Bodies write their findings through a pointer to a Seen on the caller's stack,
 * which the tests read after join. Cases that need a failed start or a made-up processor layout
 * run in a sandbox child, and the parent then checks its exit code and messages.
 */
#include "tessolin/process/kx_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/native_thread.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/process/processor_selection.h"

namespace tessolin::kx_thread {
namespace {

using Counted = std::shared_ptr<int>;

// What a body saw, for the test to check after join.
struct Seen {
  int number = 0;
  std::string text;
  bool boundBeforeWork = false;
  std::size_t stackSize = 0;
};

// A body in the pattern of the engine's: arguments from elements 1 .. n-2,
// bind first, record times last.
unsigned listBody(void* raw) {
  // The raw argument is the thread object itself, which is how the body reaches both its list and
  // the calls to bind and to record times.
  auto* thread = static_cast<CThread*>(raw);
  IThreadArg** args = thread->args();
  // The type named here must be the one the holder in that element was built with: Seen*, int and
  // const char* for elements 1 to 3.
  Seen* seen = argumentAs<Seen*>(args[1])->value();
  thread->bindToProcessor();
  seen->boundBeforeWork = thread->bound();
  seen->number = argumentAs<int>(args[2])->value();
  seen->text = argumentAs<const char*>(args[3])->value();
  thread->recordCpuTimes();
  return static_cast<unsigned>(seen->number * 2);
}

unsigned dataBody(CThread* thread) {
  thread->bindToProcessor();
  // Measured from inside the body, because the call reports the stack of the thread that makes it.
  static_cast<Seen*>(thread->data())->stackSize = korvex::platform::currentThreadStackSize();
  thread->recordCpuTimes();
  return 7;
}

TEST(CThread, RunsABodyFromAnArgumentListAndFreesTheList) {
  Seen seen;
  const Counted counted = std::make_shared<int>(0);
  // Element 0 gives the length including itself, 6, and the last element holds the body that
  // invokeLastArg runs. The body never reads element 4; its shared pointer is there to show when
  // the holders are destroyed.
  auto** args = new IThreadArg* [6] {
    new kx_thread_arg<int>(6), new kx_thread_arg<Seen*>(&seen), new kx_thread_arg<int>(21),
        new kx_thread_arg<const char*>("fasta"), new kx_thread_arg<Counted>(counted),
        new kx_thread_arg<ThreadBody>(&listBody)
  };
  {
    CThread thread(&CThread::invokeLastArg, 0, args, -1, true);
    ASSERT_TRUE(thread.started());
    EXPECT_EQ(thread.stackSize(), CThread::kDefaultStackSize);
    EXPECT_EQ(thread.data(), nullptr);
    ASSERT_TRUE(thread.join());
    EXPECT_TRUE(thread.joined());
    // Joining again is allowed and succeeds without waiting for anything.
    EXPECT_TRUE(thread.join());
    // The body returns 21 * 2.
    EXPECT_EQ(thread.exitCode(), 42u);
    // The processor passed was -1, yet the thread counts as bound after its body has called
    // bindToProcessor.
    EXPECT_TRUE(thread.bound());
    EXPECT_NE(thread.threadId(), 0u);
    EXPECT_GT(thread.cpuTimes().elapsedMs + thread.cpuTimes().userMs, 0);
    // Join doesn't free the list: the local pointer and the copy in element 4 make 2. The list
    // goes with the CThread at the end of the block, which leaves 1.
    EXPECT_EQ(counted.use_count(), 2);
  }
  EXPECT_EQ(counted.use_count(), 1);
  EXPECT_TRUE(seen.boundBeforeWork);
  EXPECT_EQ(seen.number, 21);
  EXPECT_EQ(seen.text, "fasta");
}

TEST(CThread, DeletesAsManyHoldersAsTheFirstElementSays) {
  const Counted counted = std::make_shared<int>(0);
  auto* extra = new kx_thread_arg<Counted>(counted);
  // Element 0 says 3 although the array has four elements, so element 2 is taken as the last one
  // and the holder in element 3 stays the test's to delete.
  auto** args = new IThreadArg* [4] {
    new kx_thread_arg<int>(3), new kx_thread_arg<Counted>(counted),
        new kx_thread_arg<ThreadBody>(nullptr), extra
  };
  {
    CThread thread(&CThread::invokeLastArg, 1, args, -1, true);
    ASSERT_TRUE(thread.join());
    // Element 2 holds no body.
    EXPECT_EQ(thread.exitCode(), CThread::kBadArgumentList);
    // The local pointer, element 1 and the extra holder make 3; destroying the thread takes away
    // element 1 alone.
    EXPECT_EQ(counted.use_count(), 3);
  }
  EXPECT_EQ(counted.use_count(), 2);
  delete extra;
}

TEST(CThread, RunsABodyWithADataPointerOnItsOwnStack) {
  Seen seen;
  CThread thread(&dataBody, &seen, -1, true, CThread::kDefaultStackSize);
  ASSERT_TRUE(thread.started());
  EXPECT_EQ(thread.args(), nullptr);
  ASSERT_TRUE(thread.join());
  EXPECT_EQ(thread.exitCode(), 7u);
  EXPECT_GE(seen.stackSize, static_cast<std::size_t>(CThread::kDefaultStackSize));
  // The system may round a stack up, so the size is checked as a range; the upper bound rules out
  // a much larger stack than the one asked for.
  EXPECT_LT(seen.stackSize, static_cast<std::size_t>(2 * CThread::kDefaultStackSize));
}

TEST(CpuTimes, AddingTakesTheCpuTimesOnly) {
  CpuTimes total{10, 20, 30};
  // User time becomes 10 + 1 and kernel time 20 + 2, while the 1000 ms elapsed are left out and
  // the total keeps its 30.
  addCpuTimes(total, CpuTimes{1, 2, 1000});
  EXPECT_EQ(total.userMs, 11);
  EXPECT_EQ(total.kernelMs, 22);
  EXPECT_EQ(total.elapsedMs, 30);

  CpuTimes first;
  CpuTimes second;
  getProcessCpuTimes(first);
  getProcessCpuTimes(second);
  EXPECT_GE(first.userMs, 0);
  EXPECT_GE(second.userMs, first.userMs);
  EXPECT_GE(second.kernelMs, first.kernelMs);
  EXPECT_GE(second.elapsedMs, first.elapsedMs);
}

class CThreadInChild : public ::testing::Test {
 protected:
  korvex::test::EngineSandbox m_sandbox;
};

TEST_F(CThreadInChild, AThreadThatCannotStartIsReportedAndNeverJoined) {
  const auto outcome = m_sandbox.run([] {
    Seen seen;
    // A stack size of -1 makes the start fail. The object must still be usable: join returns false
    // instead of waiting for a thread that never ran.
    CThread thread(&dataBody, &seen, -1, true, -1);
    EXPECT_FALSE(thread.started());
    EXPECT_FALSE(thread.join());
    EXPECT_FALSE(thread.joined());
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(m_sandbox.errorLog().find("Could not create thread. Error: Invalid argument"),
            std::string::npos);
}

unsigned bindOnly(CThread* thread) {
  thread->bindToProcessor();
  return thread->bound() ? 0 : 1;
}

// Threads bind themselves only where the whole process can't be bound at
// once (several processor groups).
TEST_F(CThreadInChild, ThreadsBindThemselvesOnlyWithoutProcessAffinity) {
  struct Case {
    int groups;
    int processor;
    bool refused;  // message 337 expected
  };
  // With one group processor 99 isn't even tried, so nothing is reported. With two groups the
  // thread binds itself: 99 is refused, 1 exists in the two-processor layout, and -1 asks for no
  // binding.
  const Case kCases[] = {{1, 99, false}, {2, 99, true}, {2, 1, false}, {2, -1, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.groups << " groups, processor " << c.processor);
    const auto outcome = m_sandbox.run([&] {
      kx_processors_probe probe;
      probe.syntheticTopology = "pu:2";
      probe.groupCount = c.groups;
      // The probe has to be set before the process makes its one selection, so each case gets a
      // child of its own.
      ASSERT_TRUE(useProcessorProbe(probe));
      CThread thread(&bindOnly, nullptr, c.processor, true, CThread::kDefaultStackSize);
      ASSERT_TRUE(thread.join());
      EXPECT_EQ(thread.exitCode(), 0u);
      // Expected in all four cases, so a refused processor also leaves the thread marked as bound
      // and its body running on.
      EXPECT_TRUE(thread.bound());
    });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const bool reported =
        outcome.output.find("Cannot bind a thread to processor: 99, error: Unknown") !=
        std::string::npos;
    EXPECT_EQ(reported, c.refused) << outcome.output;
  }
}

}  // namespace
}  // namespace tessolin::kx_thread
