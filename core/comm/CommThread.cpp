// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/CommThread.h"

#include <algorithm>

#include "core/comm/CommLog.h"
#include "core/platform/Thread.h"

// CreateClient yields nullptr for a kind it does not know; Run and SetClock then skip every client
// call and Client() stays null.
TCommThread::TCommThread(const TModbusClientParams& channel, bool freeOnTerminate, bool createSuspended,
                         TDoneRoutine done, void* jobContext, TPollRoutine poll)
    : TCommThread(channel, CreateClient(channel), freeOnTerminate, createSuspended, std::move(done), jobContext,
                  std::move(poll)) {}

TCommThread::TCommThread(const TModbusClientParams& channel, std::unique_ptr<TModbusClient> client,
                         bool freeOnTerminate, bool createSuspended, TDoneRoutine done, void* jobContext,
                         TPollRoutine poll)
    : Params(channel), Context(jobContext), OwnedClient(std::move(client)), FreeOnTerminate(freeOnTerminate),
      Done(std::move(done)), Poll(std::move(poll)) {
  OpenCommLog();
  if (!createSuspended) Start();
}

TCommThread::~TCommThread() {
  // A thread that frees itself gets here through delete this at the end of its own Run, so it is
  // neither stopped nor joined; any other thread is stopped and joined before its client is
  // destroyed.
  if (!FreeOnTerminate) {
    Terminate();
    WaitFor();
  }
  OwnedClient.reset();
  CloseCommLog();
}

void TCommThread::Start() {
  if (Launched) return;
  Launched = true;
  // A thread that frees itself may end and delete this object as soon as it runs: decide before the launch,
  // and keep its handle off the object.
  const bool freesItself = FreeOnTerminate;
  std::thread run([this] { Run(); });
  if (LaunchHookForTests) LaunchHookForTests();
  if (freesItself)
    run.detach();
  else
    Thread = std::move(run);
}

void TCommThread::SetClock(TClock& clock) {
  TimeSource = &clock;
  if (OwnedClient) OwnedClient->SetClock(clock);
}

void TCommThread::Pause(int ms) {
  // Steps of at most 100 ms let a Terminate end the wait within about that time: Pause(250) sleeps
  // 100, 100 and 50 ms, and a zero or negative ms does not sleep.
  const auto end = TimeSource->Now() + std::chrono::milliseconds(ms);
  for (auto now = TimeSource->Now(); !Terminated() && now < end; now = TimeSource->Now())
    TimeSource->SleepFor(std::min<TClock::duration>(std::chrono::milliseconds(100), end - now));
}

void TCommThread::WaitFor() {
  // A thread never started, or one detached, is not joinable; the id test keeps the run's own
  // thread, such as a done routine, from joining itself.
  if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) Thread.join();
}

void TCommThread::Run() {
  SetCurrentThreadName("CommThread");
  // The result is not needed here: poll routines test IsOpen and the result codes themselves.
  if (OwnedClient) OwnedClient->Open();
  while (!TerminateRequested) {
    if (Poll && Poll(*this, Context)) Terminate();
    TimeSource->SleepFor(std::chrono::milliseconds(1));
  }
  // The client is closed before the done routine runs, and RunEnded is set only after that routine
  // returns, so Finished() means the whole job is over; delete this must stay last.
  if (OwnedClient) OwnedClient->Close();
  if (Done) Done(*this, Context);
  RunEnded = true;
  if (FreeOnTerminate) delete this;
}
