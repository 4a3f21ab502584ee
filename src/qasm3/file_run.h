// Running a QASM file on a backend (BackendV2.run with a file name).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "execution/run_context.h"
#include "execution/run_options.h"

class BackendV2;
class JobV1;
class OpenQASM;
class QuantumCircuit;

// Runs the file through BackendV2::RunJob, whose checks of the options and
// of the queue come first, and whose job, failure rule and output file are
// those of every run. The road's plan loads the file by its dialect, as
// every road that takes either dialect tells it (qasm2::LoadEitherDialect).
// The program's text and its includes are read once, at the call, as their
// names resolve then, and the output file (options.file) is named and
// checked there too (RunTimeError "Error opening file: ..." before the
// program is read); every load and every shot interprets that text. A
// program that reads measured bits is interpreted once per shot, as a shot
// source of the execution layer (PlanSourcedRun, which says where its shots
// run); any other file runs as its circuit (BackendV2::PlanCircuitRun).
// While the file loads, the caller waits inside wait_unlocked (where the
// Python binding lets go of the interpreter lock; the shots of a synchronous
// run run there too) and the load calls interruption_check; what that throws
// reaches the caller as itself.
// prepare, where given, is applied to every OpenQASM 3 interpreter the run
// makes before it loads (tests lower the bounds with it).
std::shared_ptr<JobV1> RunQasmFile(const std::shared_ptr<BackendV2>& backend, const std::string& path,
                                   const RunOptions& options, const std::function<void()>& interruption_check,
                                   const UnlockedSection& wait_unlocked = {},
                                   const std::function<void(OpenQASM&)>& prepare = {});
