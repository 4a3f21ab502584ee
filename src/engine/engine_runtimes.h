// The one-time set-up of the libraries the engine runs on: OpenBLAS and
// LAPACK, Eigen and the OpenMP runtime.
#pragma once

#include <mutex>

// Makes, once for the process, what those libraries would otherwise make at
// their first use by a run: OpenBLAS's buffer, Eigen's settings, the calling
// thread's registration with the OpenMP runtime, and the engine's pool of
// workers (worker_pool.h), as large as the processors the process may run on
// allow.
// Under an address-space limit, OpenBLAS retries a buffer it cannot have for
// ever and the OpenMP runtime ends the process when it cannot allocate its
// own data; set up before a limit is set, they never meet it. The module
// calls this at import; every engine calls it too (programs that never
// import the module). Under a limit that is already in force, the pool is
// as large as the room allows, and where OpenBLAS's buffer does not fit
// this throws std::bad_alloc (and the next call tries again).
void PrepareEngineRuntimes();

// Registers the calling thread with the OpenMP runtime and makes the room of
// its serialised regions, which the runtime would make at the thread's first
// region and end the process over when it cannot. Threads that run engines
// (the job thread, shot threads) and the engine's workers do it at their
// start (see StartThread).
void PrepareRunThread();

// The lock under which the threads of a layer write what they share (the
// engine's truncation record): one for the process, held for a few
// instructions at a time. A fork holds it, so that a child never finds it
// held by a thread that stayed with the parent. (The OpenMP runtime's locks,
// such as those of a named critical section, are covered by no fork handler
// and are not made afresh in the child: a child found one held and aborted
// in the runtime, or waited for ever.)
std::mutex& LayerRecordLock();
