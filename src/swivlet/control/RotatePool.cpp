#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <swivlet/control/RotatePool.h>

namespace swivlet {

namespace detail {

namespace {

// One banded job, on its caller's stack for the extent of RunBands.
struct Job {
  BandFunction fn;
  void* context;
  std::int32_t bands;
  std::atomic<std::int32_t> next{0};  // the first band not yet taken
  std::int32_t seats = 0;             // workers that may still join
  std::int32_t active = 0;            // workers that joined and have not left
};

// Takes bands until none is left. Every thread of the job runs this, so a
// band nobody else took is run by the caller: a worker that never wakes
// (or, after fork(), does not exist) delays nothing.
void Drain(Job& job) noexcept {
  for (std::int32_t band; (band = job.next.fetch_add(1, std::memory_order_relaxed)) < job.bands;)
    job.fn(job.context, band);
}

void RunAlone(std::int32_t bands, BandFunction fn, void* context) noexcept {
  for (std::int32_t band = 0; band < bands; ++band) fn(context, band);
}

// One job at a time: a turn that finds the pool taken by another runs on its
// own thread, which keeps several callers at once from asking for more
// threads than there are CPUs.
class Pool {
 public:
  Pool() noexcept {
    // Without the handlers a child forked while the lock was held could
    // block on it; there is nothing else to do when registering fails.
    pthread_atfork([] { Get().FLock.lock(); }, [] { Get().FLock.unlock(); }, [] { Get().Reset(); });
  }

  // Never destroyed: detached workers may still be parked on it while the
  // program exits.
  static Pool& Get() noexcept {
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static Pool* pool = new (storage) Pool;
    return *pool;
  }

  void Run(std::int32_t bands, std::int32_t threads, BandFunction fn, void* context) noexcept {
    std::unique_lock lock(FLock);
    if (FBusy) {
      lock.unlock();
      RunAlone(bands, fn, context);
      return;
    }
    FBusy = true;
    const std::int32_t helpers = std::min(threads, bands) - 1;
    while (FStarted < helpers && Start()) ++FStarted;
    Job job{fn, context, bands};
    job.seats = std::min(helpers, FStarted);
    const bool helped = job.seats > 0;
    if (helped) FJob = &job;
    lock.unlock();
    if (helped) {
      // Two workers now; each that joins wakes the next (Work), so the
      // wake-ups spread over the workers instead of delaying the caller.
      FWork.notify_one();
      FWork.notify_one();
    }
    Drain(job);
    lock.lock();
    FJob = nullptr;  // the bands are all taken: nobody else joins
    FDone.wait(lock, [&] { return job.active == 0; });
    FBusy = false;
  }

  std::int32_t Started() noexcept {
    const std::lock_guard lock(FLock);
    return FStarted;
  }

 private:
  bool Start() noexcept {
    try {
      std::thread([this] { Work(); }).detach();
      return true;
    } catch (...) {  // std::system_error or std::bad_alloc: go on with fewer
      return false;
    }
  }

  void Work() noexcept {
    // Signals sent to the process stay with the program's own threads; the
    // ones a fault raises on this thread stay open, so that a crash report
    // still names it.
    sigset_t sent;
    sigfillset(&sent);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&sent, fault);
    pthread_sigmask(SIG_BLOCK, &sent, nullptr);
    pthread_setname_np(pthread_self(), "swivlet-rotate");
    std::unique_lock lock(FLock);
    for (;;) {
      FWork.wait(lock, [this] { return FJob != nullptr && FJob->seats > 0; });
      Job& job = *FJob;
      --job.seats;
      ++job.active;
      const bool more = job.seats > 0;
      lock.unlock();
      if (more) FWork.notify_one();
      Drain(job);
      lock.lock();
      if (--job.active == 0) FDone.notify_all();
    }
  }

  // In a forked child: only the forking thread exists, it holds the lock
  // (taken before the fork), and no job runs. The condition variables may
  // record waiters that are gone, so they are made anew.
  void Reset() noexcept {
    FJob = nullptr;
    FBusy = false;
    FStarted = 0;
    std::construct_at(&FWork);
    std::construct_at(&FDone);
    FLock.unlock();
  }

  std::mutex FLock;
  std::condition_variable FWork;  // workers wait here for a job with a free seat
  std::condition_variable FDone;  // the caller waits here for its workers to leave
  Job* FJob = nullptr;
  bool FBusy = false;
  std::int32_t FStarted = 0;
};

}  // namespace

void RunBands(std::int32_t bands, std::int32_t threads, BandFunction fn, void* context) noexcept {
  if (threads <= 1 || bands <= 1) {
    RunAlone(bands, fn, context);
    return;
  }
  Pool::Get().Run(bands, threads, fn, context);
}

std::int32_t PoolWorkers() noexcept { return Pool::Get().Started(); }

}  // namespace detail

}  // namespace swivlet
