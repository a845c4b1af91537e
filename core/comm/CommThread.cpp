#include "core/comm/CommThread.h"

#include <pthread.h>

#include "core/comm/CommLog.h"

TCommThread::TCommThread(const TModbusClientParams& channel, bool freeOnTerminate, bool createSuspended,
                         TDoneRoutine done, void* jobContext, TPollRoutine poll)
    : TCommThread(channel, CreateClient(channel), freeOnTerminate, createSuspended, std::move(done), jobContext,
                  std::move(poll)) {}

TCommThread::TCommThread(const TModbusClientParams& channel, std::unique_ptr<TModbusClient> client,
                         bool freeOnTerminate, bool createSuspended, TDoneRoutine done, void* jobContext,
                         TPollRoutine poll)
    : params(channel), context(jobContext), Client(std::move(client)), FreeOnTerminate(freeOnTerminate),
      Done(std::move(done)), Poll(std::move(poll)) {
  OpenCommLog();
  if (!createSuspended) Start();
}

TCommThread::~TCommThread() {
  if (!FreeOnTerminate) {
    Terminate();
    WaitFor();
  }
  Client.reset();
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

void TCommThread::WaitFor() {
  if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) Thread.join();
}

void TCommThread::Run() {
  pthread_setname_np(pthread_self(), "CommThread");
  // The result is not needed here: poll routines test IsOpen and the result codes themselves.
  if (Client) Client->Open();
  while (!TerminateRequested) {
    if (Poll && Poll(*this, context)) Terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (Client) Client->Close();
  if (Done) Done(*this, context);
  RunEnded = true;
  if (FreeOnTerminate) delete this;
}
