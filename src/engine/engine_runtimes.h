// The one-time set-up of the libraries the engine runs on: OpenBLAS and
// LAPACK, Eigen and the OpenMP runtime.
#pragma once

#include <mutex>

// Makes, once for the process, what those libraries would otherwise make at
// their first use by a run: OpenBLAS's buffer, Eigen's settings, the
// calling thread's OpenMP team (as large as its default team) with each
// worker's per-thread data, and the runtime's locks and room for serialised
// regions. Under an address-space limit, OpenBLAS retries a buffer it cannot
// have for ever and the OpenMP runtime ends the process when it cannot
// start a thread or allocate its own data; set up before a limit is set,
// they never meet it. The module calls this at import; every engine calls
// it too (programs that never import the module). Under a limit that is
// already in force, the team is as large as the room allows, and where
// OpenBLAS's buffer does not fit this throws std::bad_alloc (and the next
// call tries again).
void PrepareEngineRuntimes();

// Registers the calling thread with the OpenMP runtime and makes the room of
// its serialised regions, which the runtime would make at the thread's first
// region and end the process over when it cannot. Threads that run engines
// (the job thread, shot threads) do it at their start (see StartThread).
void PrepareRunThread();

// Whether the calling thread has the OpenMP team started in advance: the
// thread that prepared the runtimes, and every thread until that happened.
bool CallingThreadOwnsTeam();

// The number of threads of that team (1 until it is started). Under an
// address-space limit a layer never asks for more: a larger team would start
// threads there.
int PreparedTeamSize();

// Whether a team of `threads` for the calling thread can have its workers:
// those it is known to have, or as many more as the system lets the process
// start now (each started, then ended at once). The OpenMP runtime ends the
// process where it cannot start a worker (a limit on threads, a policy that
// refuses them); a layer whose team cannot have them runs on its own thread.
bool TeamWorkersCanStart(int threads);

// The lock under which the threads of a layer's team write what they share
// (the engine's truncation record, the layer's first error): one for the
// process, held for a few instructions at a time. A fork holds it, so that a
// child never finds it held by a thread that stayed with the parent. (The
// OpenMP runtime's locks, such as those of a named critical section, are
// covered by no fork handler and are not made afresh in the child: a child
// found one held and aborted in the runtime, or waited for ever.)
std::mutex& LayerRecordLock();
