/*
 * Checks how log messages travel from a monitor to its attached observers. A recording observer
 * stores what it is sent, and the tests compare that record with the broadcast. Masks kept per
 * message source decide whether a broadcast is delivered, while ids handed out at attachment are
 * what detachment and lookup use. Apart from the last test, each one builds its own monitor, so
 * ids and masks start afresh.
 */
#include "kxparser/common/kx_loggingmonitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tessolin {
namespace {

// Remembers what it was sent and may run an action from inside logMessage.
class CallRecordingObserver : public kx_loggingobserver {
 public:
  void logMessage(int mask, int source, int number, const std::string& text, const char*, int,
                  int) override {
    // The call is recorded before the action runs, so it counts even when the action detaches this
    // observer.
    calls.push_back({mask, source, number, text});
    if (onMessage) onMessage();
  }
  struct Call {
    int mask;
    int source;
    int number;
    std::string text;
  };
  std::vector<Call> calls;
  std::function<void()> onMessage;
};

TEST(KxLoggingMonitor, IdsStartAtOneAndAreNeverReused) {
  kx_loggingmonitor monitor;
  CallRecordingObserver first, second, third;
  EXPECT_EQ(monitor.attachObserver(&first), 1);
  // A second attachment of the same observer yields -1 and uses up no id, since the next one still
  // gets 2.
  EXPECT_EQ(monitor.attachObserver(&first), -1);
  EXPECT_EQ(monitor.attachObserver(&second), 2);
  EXPECT_EQ(monitor.observerCount(), 2);

  EXPECT_TRUE(monitor.detachObserver(1));
  EXPECT_FALSE(monitor.detachObserver(1));
  EXPECT_EQ(monitor.observerById(1), nullptr);
  EXPECT_EQ(monitor.observerById(2), &second);
  // Id 1 is free by now, yet the newcomer gets 3, so an old id cannot come to mean another
  // observer.
  EXPECT_EQ(monitor.attachObserver(&third), 3);
  EXPECT_EQ(monitor.observerCount(), 2);
}

TEST(KxLoggingMonitor, MasksPerSourceFallBackToTheDefault) {
  kx_loggingmonitor monitor;
  EXPECT_EQ(monitor.levelMaskFor(3), 3);
  EXPECT_EQ(monitor.levelMaskFor(kx_loggingmonitor::kDefaultSource), 3);
  monitor.setLevelMask(0x3F, 5);
  EXPECT_EQ(monitor.levelMaskFor(5), 0x3F);
  EXPECT_EQ(monitor.levelMaskFor(6), 3);
  monitor.setLevelMask(1, kx_loggingmonitor::kDefaultSource);
  EXPECT_EQ(monitor.levelMaskFor(5), 1) << "a new default drops every per-source mask";
  EXPECT_EQ(monitor.levelMaskFor(6), 1);
}

TEST(KxLoggingMonitor, BroadcastReachesObserversOnlyForWantedBits) {
  kx_loggingmonitor monitor;
  CallRecordingObserver observer;
  monitor.attachObserver(&observer);
  // The untouched mask is 3: 0x08 & 3 is 0, so nothing arrives, while 0x01 & 3 is 1 and passes.
  monitor.broadcast(0x08, 3, 42, "debug", "", -1, 0);
  EXPECT_TRUE(observer.calls.empty());
  monitor.broadcast(0x01, 3, 42, "error", "file", 7, 0);
  ASSERT_EQ(observer.calls.size(), 1u);
  EXPECT_EQ(observer.calls[0].mask, 1);
  EXPECT_EQ(observer.calls[0].source, 3);
  EXPECT_EQ(observer.calls[0].number, 42);
  EXPECT_EQ(observer.calls[0].text, "error");
}

TEST(KxLoggingMonitor, ObserversMayAttachAndDetachDuringABroadcast) {
  kx_loggingmonitor monitor;
  CallRecordingObserver first, second, late;
  monitor.attachObserver(&first);
  monitor.attachObserver(&second);
  // Runs while the monitor is still delivering, so the list of observers changes under the
  // broadcast loop. The second observer must be neither skipped nor called twice.
  first.onMessage = [&] {
    monitor.detachObserver(1);
    monitor.attachObserver(&late);
    first.onMessage = nullptr;
  };
  monitor.broadcast(0x02, 3, 1, "warning", "", -1, 0);
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(second.calls.size(), 1u);
  EXPECT_EQ(late.calls.size(), 1u) << "an observer attached mid-broadcast is reached";
  monitor.broadcast(0x02, 3, 1, "warning", "", -1, 0);
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(second.calls.size(), 2u);
}

TEST(KxLoggingMonitor, InstanceIsOneObject) {
  EXPECT_EQ(&kx_loggingmonitor::instance(), &kx_loggingmonitor::instance());
}

}  // namespace
}  // namespace tessolin
