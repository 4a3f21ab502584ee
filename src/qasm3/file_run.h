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

// The dialect a source names in its header: 2, 3, or 0 when its first
// statement (after blanks and comments) is no "OPENQASM" header.
int QasmHeaderDialect(const std::string& text);
// Whether a source includes "qelib1.inc" (outside comments): an OpenQASM 2.0
// program whatever its header, which an OpenQASM 3 attempt could only refuse
// for that include.
bool QasmIncludesQelib1(const std::string& text);

// Loads the file by its dialect and runs it. The program's text and its
// includes are read once, at the call, as their names resolve then, and the
// output file (options.file) is named and checked there too (RunTimeError
// "Error opening file: ..." before the program is read); every load and
// every shot interprets that text. A program that reads measured
// bits is interpreted once per shot, as a shot source of the execution layer
// (RunSourcedShots, which says how its job runs and ends). While the file
// loads, the caller waits inside wait_unlocked (where the Python binding lets
// go of the interpreter lock; the shots run there too) and the load calls
// interruption_check; what that throws reaches the caller as itself.
// prepare, where given, is applied to every OpenQASM 3 interpreter the run
// makes before it loads (tests lower the bounds with it).
std::shared_ptr<JobV1> RunQasmFile(const std::shared_ptr<BackendV2>& backend, const std::string& path,
                                   const RunOptions& options, const std::function<void()>& interruption_check,
                                   const UnlockedSection& wait_unlocked = {},
                                   const std::function<void(OpenQASM&)>& prepare = {});

// A circuit loaded from an OpenQASM 3 program reports the program's output
// bits per shot, any other circuit the bits it shows (ShownBitsMap): sets
// options.shot_output from the circuit as it stands now, unless the options
// already carry one.
void UseProgramOutputBits(const QuantumCircuit& circuit, RunOptions& options);
