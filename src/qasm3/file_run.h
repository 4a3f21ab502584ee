// Running a QASM file on a backend (BackendV2.run with a file name).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "execution/run_context.h"
#include "execution/run_options.h"

class BackendV2;
class JobV1;
class QuantumCircuit;

// The dialect a source names in its header: 2, 3, or 0 when its first
// statement (after blanks and comments) is no "OPENQASM" header.
int QasmHeaderDialect(const std::string& text);
int QasmFileHeaderDialect(const std::string& path);
// Whether a source includes "qelib1.inc" (outside comments): an OpenQASM 2.0
// program whatever its header, which an OpenQASM 3 attempt could only refuse
// for that include. False for a file that cannot be read.
bool QasmIncludesQelib1(const std::string& text);
bool QasmFileIncludesQelib1(const std::string& path);

// Shot threads for the shots after the first: one per hundred shots, at most
// the run's thread limit, 24, and the processors less two (all of them on a
// host with fewer than four); at least one.
uint64_t OpenQASMShotThreads(uint64_t remaining, int64_t max_threads);

// Loads the file by its dialect and runs it. A program that reads measured
// bits is interpreted once per shot (RunOpenQASMShots); its job ends in ERROR
// with the message of the first shot that failed. While shot threads run,
// the caller waits inside wait_unlocked (where the Python binding lets go of
// the interpreter lock; the shots of a run as one circuit run there too) and
// calls interruption_check at least every 100 ms; when it throws, every
// thread is stopped and joined and the exception reaches the caller.
std::shared_ptr<JobV1> RunQasmFile(const std::shared_ptr<BackendV2>& backend, const std::string& path,
                                   const RunOptions& options, const std::function<void()>& interruption_check,
                                   const CallerSection& wait_unlocked = {});
std::shared_ptr<JobV1> RunOpenQASMShots(const std::shared_ptr<BackendV2>& backend, const std::string& path,
                                        const RunOptions& options, const std::function<void()>& interruption_check,
                                        const CallerSection& wait_unlocked = {});

// A circuit loaded from an OpenQASM 3 program reports the program's output
// bits per shot: sets options.shot_output from the circuit's program, as the
// circuit stands now, unless the options already carry one.
void UseProgramOutputBits(const QuantumCircuit& circuit, RunOptions& options);
