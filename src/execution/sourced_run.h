// A run whose shots a shot source makes (shot_source.h), as a road of
// BackendV2::RunJob, which does all else a run does. Its first shot is made
// while the road plans the run, at the call, on a thread of the run's own
// while the caller waits: what it prints reaches Python, it is the load that
// may find the source no run of shots at all, and its final state stays with
// the result. The others are made where the job runs (on the caller's
// thread, or on the queue's worker in mode async): after it on a thread of
// the run's own, or on shot threads as a circuit's run has them
// (ShotThreadsFor).
#pragma once
#include <functional>
#include <memory>

#include "circuit/caller_walk.h"
#include "execution/job_run.h"
#include "execution/run_options.h"
#include "execution/shot_source.h"

class BackendV2;

// The plan of a run of the source's shots (the work of a JobPlanner), with
// its first shot made: empty (no shots), with nothing written, when that
// shot declines the run. The first shot runs on a thread with the stack the
// caller's thread has left (at least 4.5 MB, at most what the deepest
// nesting the loaders' bounds allow can take), inside `section`, looking at
// interruption_check at least every 100 ms (what that throws ends the run as
// itself); every later shot, on whichever thread, has the stack it had, so
// that every shot takes the nesting the first takes. Of its circuit the
// result keeps the engine core and the registers; its instructions go at
// once, so that the run holds one shot's circuit for each thread that makes
// shots. Throws: the source's RunOptionRefusal (a final layout that is no
// permutation of the program's qubits) as the caller's error; RunTimeError
// "Error executing the circuit" when the first shot fails (its message
// printed first), std::bad_alloc when it runs out of memory (both leave the
// run's settings written, as a circuit's failed run does); RunTimeError
// "Invalid measurement string" when amplitudes are written and its circuit
// has not one classical bit per qubit. Later shots: a shot's own failure
// (JobFailure) ends the job in ERROR with the shots before it kept, a later
// shot whose circuit has not one classical bit per qubit where amplitudes
// are written among them; what the shots hand over for the user
// (SourcedShot::notices) is printed as they are stored in a synchronous
// run, and handed to the result (printed when the caller fetches it) in a
// queued one.
JobPlan PlanSourcedRun(BackendV2& backend, const std::shared_ptr<ShotSource>& source, const RunOptions& options,
                       const std::function<void()>& interruption_check, const UnlockedSection& section = {});
