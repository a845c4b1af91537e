// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/comm/CommLog.h"
#include "core/comm/CommThread.h"
#include "tests/core/comm/CommTestSupport.h"

namespace {

// Records what the thread does with its client, in order.
struct TEvents {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> List;
  void Add(const std::string& e) {
    std::lock_guard lock(Lock);
    List.push_back(e);
    Changed.notify_all();
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(Lock);
    return List;
  }
  // True once the event has been recorded, false when it is not within the limit.
  bool WaitFor(const std::string& e, std::chrono::seconds limit) {
    // The predicate is checked before any wait, so an event recorded before the call is found at
    // once; wait_for returns the predicate's final value, so an event that arrives just at the
    // limit still counts.
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, limit, [&] { return std::find(List.begin(), List.end(), e) != List.end(); });
  }
};

// A client that never exchanges bytes but records each open and close and its own deletion, so a
// test can read the order in which the thread used and then freed it. Opens decides whether Open
// succeeds.
class TRecordingClient : public TModbusClient {
public:
  explicit TRecordingClient(TEvents& events, bool opens = true) : Events(events), Opens(opens) {}
  ~TRecordingClient() override { Events.Add("deleted"); }
  bool Open() override {
    Events.Add("open");
    IsOpened = Opens;
    return Opens;
  }
  void Close() override {
    Events.Add("close");
    IsOpened = false;
  }
  bool IsOpen() override { return IsOpened; }
  // No answer ever comes: mrNoAnswer while open, mrNotOpen otherwise, which the failed-open test
  // expects a read to report.
  int32_t Transact(uint8_t, const uint8_t*, size_t, uint8_t*, size_t, size_t&, size_t, size_t) override {
    return IsOpened ? mrNoAnswer : mrNotOpen;
  }

  TEvents& Events;
  bool Opens;
  std::atomic<bool> IsOpened{false};
};

// Only the kind and port are set; the first test checks that the poll routine sees the same
// ComPort through t.Params.
TModbusClientParams SomeChannel() {
  TModbusClientParams p;
  p.Kind = ckModbusRtu;
  p.ComPort = "ttyUSB9";
  return p;
}

}  // namespace

TEST(CommThread, PollsUntilFinishedThenClosesAndCompletesOnTheThread) {
  TEvents events;
  int context = 0;
  std::thread::id doneThread;
  std::atomic<int> polls{0};
  {
    TCommThread thread(
        SomeChannel(), std::make_unique<TRecordingClient>(events), false, false,
        [&](TCommThread& t, void* c) {
          doneThread = std::this_thread::get_id();
          EXPECT_EQ(c, &context);
          EXPECT_FALSE(t.Client()->IsOpen());
          events.Add("done");
        },
        &context,
        [&](TCommThread& t, void* c) {
          EXPECT_EQ(c, &context);
          EXPECT_TRUE(t.Client()->IsOpen());
          EXPECT_EQ(t.Params.ComPort, "ttyUSB9");
          char name[16] = {};
          // Linux limits thread names to 16 bytes with the terminator, so this buffer holds any
          // name the thread can have.
          pthread_getname_np(pthread_self(), name, sizeof name);
          EXPECT_STREQ(name, "CommThread");
          // The routine returns true on its third call, which ends the loop; so exactly 3 polls
          // happen, each with the client open.
          return ++polls == 3;
        });
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(thread.Terminated());
  }
  EXPECT_EQ(polls, 3);
  // The completion ran on the worker, not on the thread that waited for it.
  EXPECT_NE(doneThread, std::this_thread::get_id());
  EXPECT_EQ(events.Get(), (std::vector<std::string>{"open", "close", "done", "deleted"}));
}

// The poll routine is held inside its exchange until the test has called Terminate. It never
// returns true, so only termination can end the loop, and it must see Terminated() when the
// exchange ends.
TEST(CommThread, TerminationDuringALongExchangeTakesEffectAfterIt) {
  TEvents events;
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  TCommThread thread(
      SomeChannel(), std::make_unique<TRecordingClient>(events), false, false,
      [&](TCommThread&, void*) { events.Add("done"); }, nullptr,
      [&](TCommThread& t, void*) {
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        // The wait gives up m, so the test thread can take it to set release.
        cv.wait(lock, [&] { return release; });
        events.Add(t.Terminated() ? "exchange ended, stop seen" : "exchange ended");
        return false;  // never finishes by itself
      });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inside; });
  }
  thread.Terminate();
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  thread.WaitFor();
  EXPECT_EQ(events.Get(), (std::vector<std::string>{"open", "exchange ended, stop seen", "close", "done"}));
}

// Open fails here, and the completion routine and context are null; the poll routine still runs
// once.
TEST(CommThread, ClientThatFailsToOpenStillRunsThePollLoop) {
  TEvents events;
  int32_t seen = -1;
  TCommThread thread(SomeChannel(), std::make_unique<TRecordingClient>(events, false), false, false, nullptr, nullptr,
                     [&](TCommThread& t, void*) {
                       uint16_t word;
                       seen = t.Client()->ReadRegisters(1, 3, 0, 1, &word);
                       return true;
                     });
  thread.WaitFor();
  EXPECT_EQ(seen, mrNotOpen);
}

TEST(CommThread, SuspendedThreadWaitsForStartAndFreeOnTerminateDeletesItself) {
  TEvents events;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // With both flags set, the object waits for Start and deletes itself at the end, so it is never
  // deleted here.
  auto* thread = new TCommThread(
      SomeChannel(), std::make_unique<TRecordingClient>(events), true, true,
      [&](TCommThread&, void*) {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
      },
      nullptr, [](TCommThread&, void*) { return true; });
  // A thread not held for Start would likely have recorded "open" within these 20 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(events.Get().empty()) << "nothing runs before Start";
  thread->Start();
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
  lock.unlock();
  // The object deletes itself (and its client) right after the completion routine.
  for (int i = 0; i < 3000 && events.Get().back() != "deleted"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // There is no "done" event because this completion routine sets a flag instead of recording one.
  EXPECT_EQ(events.Get(), (std::vector<std::string>{"open", "close", "deleted"}));
}

TEST(CommThread, DeletingTheThreadClosesTheLog) {
  // Buffered, so the short lines stay in the block buffer, and nothing here calls CloseCommLog
  // before the file is read.
  TLogCapture log(false);
  TEvents events;
  {
    TCommThread thread(SomeChannel(), std::make_unique<TRecordingClient>(events), false, false,
                       [](TCommThread&, void*) { CommLog("END OF GET DEVICE DATA\n"); }, nullptr,
                       [](TCommThread&, void*) {
                         CommLog("GET DEVICES DATA (channel=x)");
                         return true;
                       });
    thread.WaitFor();
  }
  // Buffered lines are written when the thread goes, without any further close.
  std::string text = ReadWholeFile(CommLogFileName());
  EXPECT_NE(text.find("GET DEVICES DATA (channel=x)\n"), std::string::npos);
  // Two line feeds, because the logger adds its own after the one the trailer ends with.
  EXPECT_NE(text.find("END OF GET DEVICE DATA\n\n"), std::string::npos);
}

TEST(CommThread, ASelfFreeingThreadMayEndBeforeItsCreatorHasLetGoOfIt) {
  // The creator is held up right after the launch until the thread has run, completed and deleted itself (its
  // client recorded "deleted" last): whatever the scheduling, the start must not touch the object again.
  static TEvents events;
  // The static list can outlive one run of the test when tests are repeated, so it starts empty.
  events.List.clear();
  static bool waitedForTheEnd;
  waitedForTheEnd = false;
  // The hook holds the creator inside the launch until the thread has completed and deleted
  // itself.
  TCommThread::LaunchHookForTests = [] { waitedForTheEnd = events.WaitFor("deleted", std::chrono::seconds(30)); };
  new TCommThread(SomeChannel(), std::make_unique<TRecordingClient>(events), true, false,
                  [&](TCommThread&, void*) { events.Add("done"); }, nullptr, [](TCommThread&, void*) { return true; });
  // Cleared so that later threads launch without being held.
  TCommThread::LaunchHookForTests = nullptr;
  EXPECT_TRUE(waitedForTheEnd) << "the thread ended and deleted itself while its creator was held up";
  EXPECT_EQ(events.Get(), (std::vector<std::string>{"open", "close", "done", "deleted"}));
}
