/*
 * Polls a CAsyncRequest against a fake job control and a recording process, and checks how it
 * answers to kills, pauses, changed priorities and the time limit. Tests set the control word
 * beforehand or from onSleep, which runs during the process's sleep, so the word can change while
 * poll is waiting. Search thread mode ends or holds the calling thread, while main thread mode
 * acts on the process as a whole. Polls that end the program run in a child, and the parent checks
 * its exit code and printed output.
 */
#include "nph_korvex/process/async_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nph_korvex/process/process_doubles.h"
#include "support/temp_dir.h"
#include "tessolin/forked_child.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using test::ExitRequested;
using test::FakeJobControl;
using test::TestProcess;

// Start time given to the requests; a test sets the elapsed seconds by moving the clock from here,
// so kStart + 11 means 11 seconds.
constexpr std::int64_t kStart = 1000;

class AsyncRequestTest : public ::testing::Test {
 protected:
  FakeJobControl m_control;
  // Takes m_control when it is built, so it must stay declared after it: members are constructed
  // in the order of their declaration.
  TestProcess m_process{m_control};
};

TEST_F(AsyncRequestTest, SearchThreadModeEndsTheThreadOnKill) {
  CAsyncRequest request(&m_process, kStart, 0, "alice", 3);
  m_control.word = kJobControlKill;
  // The thread is ended by an exception that leaves poll at once, without a single sleep.
  EXPECT_THROW(request.poll(CAsyncRequest::kSearchThreadMode), CFinishThreadException);
  EXPECT_TRUE(m_process.sleeps.empty());
  EXPECT_EQ(m_control.ownedChecks, 0);  // the kill itself is the main thread's
}

TEST_F(AsyncRequestTest, SearchThreadModeHoldsWhilePaused) {
  CAsyncRequest request(&m_process, kStart, 0, "alice", 3);
  m_control.word = kJobControlPause;
  // Called from within the waiting poll. The third sleep sets the word back to run, so poll
  // returns after three waits of 50.
  m_process.onSleep = [this](int sleeps) {
    if (sleeps == 3) m_control.word = kJobControlRun;
  };
  request.poll(CAsyncRequest::kSearchThreadMode);
  EXPECT_EQ(m_process.sleeps, (std::vector<int>{50, 50, 50}));
}

TEST_F(AsyncRequestTest, APauseTurnedIntoAKillEndsTheThreadAtItsNextPoll) {
  CAsyncRequest request(&m_process, kStart, 0, "alice", 3);
  m_control.word = kJobControlPause;
  // The kill comes during the first sleep. That poll stops waiting because the word is no longer
  // pause, and returns normally; the exception comes from the next one.
  m_process.onSleep = [this](int) { m_control.word = kJobControlKill; };
  request.poll(CAsyncRequest::kSearchThreadMode);
  EXPECT_EQ(m_process.sleeps.size(), 1u);
  EXPECT_THROW(request.poll(CAsyncRequest::kSearchThreadMode), CFinishThreadException);
}

TEST_F(AsyncRequestTest, UnknownModesDoNothing) {
  // A kill is pending and the limit of 10 is passed by 90 seconds, so a known mode would have
  // something to do here.
  CAsyncRequest request(&m_process, kStart, 10, "alice", 3);
  m_control.word = kJobControlKill;
  m_process.clock = kStart + 100;
  for (int mode : {1, 2, -3}) request.poll(mode);
  EXPECT_TRUE(m_process.sleeps.empty());
  EXPECT_TRUE(m_process.events.empty());
}

TEST_F(AsyncRequestTest, MainThreadModePausesAndResumes) {
  CAsyncRequest request(&m_process, kStart, 0, "alice", 3);
  m_control.word = kJobControlPause;
  // Unlike search thread mode, this poll returns while the word still says pause. The resume then
  // comes through the other mode, so both share the paused state.
  request.poll(CAsyncRequest::kMainThreadMode);
  m_control.word = kJobControlRun;
  request.poll(CAsyncRequest::kJobControlOnlyMode);
  EXPECT_EQ(m_process.events, (std::vector<std::string>{"pause", "resume"}));
}

TEST_F(AsyncRequestTest, AChangedPriorityIsAppliedOnce) {
  CAsyncRequest request(&m_process, kStart, 0, "alice", 3);
  request.poll(CAsyncRequest::kMainThreadMode);
  EXPECT_TRUE(m_process.appliedPriorities.empty());  // 0 is the starting priority

  m_control.priority = 7;
  request.poll(CAsyncRequest::kMainThreadMode);
  // The control still says 7, but 7 is already in force, so it is not applied a second time.
  request.poll(CAsyncRequest::kMainThreadMode);
  EXPECT_EQ(m_process.appliedPriorities, (std::vector<int>{7}));
  EXPECT_EQ(request.priority(), 7);
}

// Searches that stay within their limit, or have none, go on.
TEST_F(AsyncRequestTest, LimitsThatDoNotEndASearch) {
  struct Case {
    int timeLimit;
    int userId;
    std::int64_t elapsed;
    int mode;
  };
  const Case cases[] = {
      {0, 3, 1000000, CAsyncRequest::kMainThreadMode},    // no limit
      {-5, 3, 1000000, CAsyncRequest::kMainThreadMode},   // no limit
      {10, 0, 1000000, CAsyncRequest::kMainThreadMode},   // user 0 has none
      {10, 3, 10, CAsyncRequest::kMainThreadMode},        // exactly the limit
      {10, 3, 1000000, CAsyncRequest::kJobControlOnlyMode},  // mode -2 skips it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeLimit << " " << c.userId << " " << c.elapsed);
    FakeJobControl control;
    TestProcess process(control);
    process.clock = kStart + c.elapsed;
    CAsyncRequest request(&process, kStart, c.timeLimit, "alice", c.userId);
    EXPECT_NO_THROW(request.poll(c.mode));
    // Going over the limit writes the kill word, so no writes and a word still at run show that
    // this path was not taken.
    EXPECT_EQ(control.controlWrites, 0);
    EXPECT_EQ(control.word, kJobControlRun);
  }
}

// The kill and time-limit paths report to the process-wide reporter and end
// the program: they run in a child, which writes what happened to its
// standard output.
class AsyncRequestExitTest : public ::testing::Test {
 protected:
  // An exit inside body ends only the child, and the test program goes on to check the outcome.
  test::ChildOutcome run(const std::function<void()>& body) {
    return test::runInChild(m_dir.path(), body);
  }
  test::TempDir m_dir;
};

// Ending under live search threads must not run exit handlers or static
// destructors.
constexpr const char* kExitHandlersRan = "exit handlers ran";
// Registered with atexit in the child, so its text in the output would mean that the program ended
// by way of the normal exit handling.
void announceExitHandlers() { std::printf("%s\n", kExitHandlersRan); }

// Writes the counts on one fixed line and then one line per event, so that the parent can match
// state and messages as one piece of text.
void printEvents(const TestProcess& process, const FakeJobControl& control) {
  std::printf("sleeps %zu owned %d writes %d word %d\n", process.sleeps.size(), control.ownedChecks,
              control.controlWrites, control.word.load());
  for (const std::string& event : process.events) std::printf("%s\n", event.c_str());
}

TEST_F(AsyncRequestExitTest, AKillWaitsForTheThreadsThenEndsWith255) {
  const auto outcome = run([] {
    FakeJobControl control;
    TestProcess process(control);
    test::FakeThreadStatuses threads;
    threads.statuses = {1, 0};  // one thread never stops
    process.setThreadStatuses(&threads);
    // Lets the process really end instead of throwing ExitRequested, as the exit code and the
    // silent exit handlers are what is tested.
    process.realExit = true;
    process.printMessages = true;
    process.onSleep = [&](int sleeps) {
      // Printed from the fifth sleep, because control does not come back to this function once
      // poll ends the process.
      if (sleeps == 5) printEvents(process, control);
    };
    control.word = kJobControlKill;
    CAsyncRequest request(&process, kStart, 0, "alice", 3);
    std::atexit(announceExitHandlers);
    request.poll(CAsyncRequest::kMainThreadMode);
    test::exitIfChildFailed();
    // Reached only if poll comes back; the parent checks that this text is absent.
    std::printf("returned\n");
  });
  EXPECT_EQ(outcome.exitCode, CAsyncRequest::kKilledExitCode) << outcome.output;
  // The word was already kill, so nothing is written to the control, and message 426 follows the
  // wait for the threads.
  EXPECT_NE(outcome.output.find("sleeps 5 owned 0 writes 0 word 1\nmessage 426\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("returned"), std::string::npos);
  EXPECT_EQ(outcome.output.find(kExitHandlersRan), std::string::npos);
}

TEST_F(AsyncRequestExitTest, OneSecondOverTheLimitEndsTheSearch) {
  const auto outcome = run([] {
    // Keeps message 448 from ending the child by itself, so that poll goes on to its own exit,
    // which arrives here as ExitRequested.
    tessolin::errorReporter().setExitOnFatalEnabled(false);
    FakeJobControl control;
    TestProcess process(control);
    // 11 is the first whole second over the limit of 10; exactly 10 still passes in
    // LimitsThatDoNotEndASearch.
    process.clock = kStart + 11;
    CAsyncRequest request(&process, kStart, 10, "alice", 3);
    try {
      request.poll(CAsyncRequest::kMainThreadMode);
    } catch (const ExitRequested& exit) {
      std::printf("exit %d\n", exit.code);
    }
    printEvents(process, control);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("exceeded the maximum execution time (10 seconds)"),
            std::string::npos)
      << outcome.output;
  // The limit is turned into a kill: one check of ownership, one write that sets the kill word,
  // then message 448 for the limit and 426 for the kill.
  EXPECT_NE(outcome.output.find("exit 255\nsleeps 1 owned 1 writes 1 word 1\nmessage 448\n"
                                "message 426\n"),
            std::string::npos)
      << outcome.output;
}

TEST_F(AsyncRequestExitTest, OverTheLimitIsFatalWhenTheReporterEndsTheRun) {
  const auto outcome = run([] {
    FakeJobControl control;
    TestProcess process(control);
    process.clock = kStart + 11;
    CAsyncRequest request(&process, kStart, 10, "alice", 3);
    std::atexit(announceExitHandlers);
    // With the reporter's setting left alone, message 448 ends the child from inside this call,
    // with the exit code that belongs to that message.
    request.poll(CAsyncRequest::kMainThreadMode);
  });
  EXPECT_EQ(outcome.exitCode, tessolin::CErrorReporter::exitCodeFor(448)) << outcome.output;
  EXPECT_NE(outcome.output.find("exceeded the maximum execution time"), std::string::npos);
  EXPECT_EQ(outcome.output.find(kExitHandlersRan), std::string::npos);
}

}  // namespace
}  // namespace korvex
