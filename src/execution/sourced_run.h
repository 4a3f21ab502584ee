// The job of a run whose shots a shot source makes (shot_source.h): the
// first shot on the run's own thread while the caller waits, where what it
// prints reaches Python and whose final state stays with the result; the
// others after it on that thread, or, for more than a hundred, on shot
// threads.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "execution/run_context.h"
#include "execution/run_options.h"
#include "execution/shot_source.h"

class BackendV2;
class JobV1;

// Shot threads for the shots after the first: one per hundred shots, at most
// the run's thread limit, 24, and the processors less two (all of them on a
// host with fewer than four); at least one.
uint64_t SourcedShotThreads(uint64_t remaining, int64_t max_threads);

// Runs options.shots shots of the source while the caller waits, always
// (the job never waits on the backend's queue), and returns the job: DONE, or
// ERROR with the message of the first shot after the first that failed (the
// shots before it stay in the result). Shot threads that cannot have the
// first shot's stack are not started: the others make the shots, or, where
// none started, the run's own thread, and the result carries a warning that
// says so (RunShotBatches). Null, with no job made and nothing
// opened or written, when the first shot declines the run. The output file
// (named at the caller's call, NameOutputFile, or else by its name now) is
// opened once the first shot has been made, before anything is refused or
// stored, and amplitudes are worked out only when it is written. Of the
// first shot's circuit the result keeps the engine core and the registers;
// its instructions are let go before the next shot, so that the run holds
// one shot's circuit for each thread that makes shots. What the shots hand
// over for the user (SourcedShot::notices) is printed by the run's thread
// as they are stored. The run's thread and its shot threads have the stack
// the caller's thread has left (at least 4.5 MB, at most what the deepest
// nesting the loaders' bounds allow can take); they end with the run, and
// what the run freed then goes back to the system. Throws, with no job returned: RunTimeError "Invalid
// input for "shots". Try a positive integer." below one shot; the file's
// refusal; RunTimeError "Error executing the circuit" when the first shot
// fails (its message printed first), std::bad_alloc when any shot runs out
// of memory; RunTimeError "Invalid measurement string" when amplitudes are
// written and the first shot's circuit has not one classical bit per qubit
// (a later such shot fails the job with that message). The shots run inside
// `section` (where the Python binding lets go of the interpreter lock) and
// look at interruption_check at least every 100 ms: when it throws, every
// thread of the run is stopped and joined and the exception reaches the
// caller.
std::shared_ptr<JobV1> RunSourcedShots(const std::shared_ptr<BackendV2>& backend, ShotSource& source,
                                       const RunOptions& options, const std::function<void()>& interruption_check,
                                       const UnlockedSection& section = {});
