// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs one bus job off the UI thread: opens the channel's client, hands control to the job's poll routine
// every millisecond until the job is finished or stopped, closes the client, then calls the completion routine.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "core/comm/ModbusClient.h"

class TCommThread {
public:
  // true = the job is finished.
  using TPollRoutine = std::function<bool(TCommThread& thread, void* context)>;
  using TDoneRoutine = std::function<void(TCommThread& thread, void* context)>;

  // freeOnTerminate: the thread deletes this object when it ends (create it with new, never touch it after
  // Start). Opens the communication log.
  TCommThread(const TModbusClientParams& params, bool freeOnTerminate, bool createSuspended, TDoneRoutine done,
              void* context, TPollRoutine poll);
  // The same with a client made by the caller.
  TCommThread(const TModbusClientParams& params, std::unique_ptr<TModbusClient> client, bool freeOnTerminate,
              bool createSuspended, TDoneRoutine done, void* context, TPollRoutine poll);
  TCommThread(const TCommThread&) = delete;
  TCommThread& operator=(const TCommThread&) = delete;
  // Stops and waits for the thread (unless it frees itself), deletes the client, closes the log.
  ~TCommThread();

  void Start();
  // Asks the job to stop; the poll loop and long poll routines test Terminated between exchanges.
  void Terminate() { TerminateRequested = true; }
  bool Terminated() const { return TerminateRequested; }
  // Blocks until the run has ended (not for threads that free themselves).
  void WaitFor();
  bool Finished() const { return RunEnded; }

  TModbusClient* Client() const { return OwnedClient.get(); }

  // Time source of the poll loop, of the jobs' pauses and of the client; set it before Start.
  void SetClock(TClock& clock);
  TClock& Clock() const { return *TimeSource; }
  // Waits ms milliseconds in short steps, ending early when the thread is asked to stop.
  void Pause(int ms);

  // Tests only: runs in Start right after the thread was launched, to hold the creator up there.
  static inline void (*LaunchHookForTests)() = nullptr;
  const TModbusClientParams Params;
  void* const Context;

private:
  void Run();

  std::unique_ptr<TModbusClient> OwnedClient;
  const bool FreeOnTerminate;
  TDoneRoutine Done;
  TPollRoutine Poll;
  TClock* TimeSource = &SystemClock();
  std::thread Thread;  // the run of a thread that does not free itself
  bool Launched = false;
  std::atomic<bool> TerminateRequested{false};
  std::atomic<bool> RunEnded{false};
};
