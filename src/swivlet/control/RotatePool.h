#pragma once
// A small pool of worker threads for the rotation engine's row bands.
// Internal to the control.
//
// Workers are started on first need, one more each time a turn wants more
// than have started, and park on a condition variable while idle. They are
// detached and never stopped: a program that exits with workers parked just
// ends them, and a fork()ed child starts with an empty pool of its own.

#include <cstdint>

namespace swivlet {

namespace detail {

// One unit of a banded job: called with a band number in [0, bands). It
// must not throw.
using BandFunction = void (*)(void* context, std::int32_t band) noexcept;

// Runs fn(context, band) for every band in [0, bands), each exactly once,
// on the calling thread and up to threads - 1 workers, and returns when all
// bands are done. Never throws: when the pool cannot start a worker, or
// another turn has it, the bands run on fewer threads, down to the calling
// thread alone. threads <= 1 runs everything on the calling thread.
void RunBands(std::int32_t bands, std::int32_t threads, BandFunction fn, void* context) noexcept;

// The number of workers started so far in this process (for tests).
std::int32_t PoolWorkers() noexcept;

}  // namespace detail

}  // namespace swivlet
