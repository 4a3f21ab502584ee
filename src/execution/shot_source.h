// Where a run's shots come from. A circuit's shots replay its instructions
// (shot_loop.h); other shots are made anew each time by a shot source, such
// as an OpenQASM 3 program interpreted once per shot. The execution layer
// owns such a run's job, result, output file and shot threads
// (sourced_run.h) and asks the source for one shot at a time through
// runners, one for each thread that makes shots.
#pragma once
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "execution/run_context.h"
#include "execution/run_options.h"
#include "execution/shot_loop.h"

class QuantumCircuit;

// What the shots made on one thread run with.
struct ShotSettings {
  // The run's options as each shot applies them: a shot runs its circuit as
  // one shot, on its own thread (sync_mode: the caller's), quietly on a shot
  // thread, and working out amplitudes only when the run writes them. Its
  // final_layout renames the qubits of each shot's circuit at its first
  // measurement or reset, as in a circuit's run. The guide is not among
  // them (each of a shot's runs would copy it): see `guide`.
  RunOptions options;
  // The run's guide, shared by every thread of the run: string i forces the
  // outcomes of shot i, as in a circuit's run. Null or empty: none.
  std::shared_ptr<const std::vector<std::string>> guide;
  HostThreads host;
  // A shot thread prints nothing and calls no Python.
  bool on_shot_thread = false;
  // Called between statements, gates and shots; throws to end the shot. It
  // follows the caller, who waits meanwhile and looks at Ctrl-C.
  std::function<void()> interruption_check;
};

// Text for the user that a shot made on a shot thread, which calls no
// Python, could not print (with its line end), and where in the source it
// comes from: with the text, `place` tells one notice from another.
struct ShotNotice {
  ShotNotice(std::string notice_text, uint64_t notice_place = 0)
      : text(std::move(notice_text)), place(notice_place) {}
  std::string text;
  uint64_t place = 0;
};

// One shot as the run stores it.
struct SourcedShot {
  std::string bits;                          // what the result keeps for the shot
  std::complex<double> amplitude{0.0, 0.0};  // of the measured bits, when amplitudes are written
  // What truncation cut from the shot's state (read from the engine of the
  // shot's circuit, where the shot brings one).
  double discarded_weight = 0.0;
  bool bond_limit_cut = false;
  // The circuit the shot built and ran, where it built one; its engine core
  // holds the shot's final state. The run keeps the first shot's.
  std::shared_ptr<QuantumCircuit> circuit;
  // What the shot, made on a shot thread, hands over for the user: printed
  // once the shot is stored, where the source shows it (ShowsNotice).
  std::vector<ShotNotice> notices;
  // Set by a first shot that finds its source is no run of shots after all
  // (a program that never reads a measured bit is one circuit, which the
  // source runs as circuits run): the run then ends at once, with no job.
  bool declined = false;
};

// Makes the shots of one thread, one after another, and may keep whatever it
// likes between them (an interpreter or an engine to use again). Made on the
// run's own thread; used and destroyed on the thread that makes its shots.
class ShotRunner {
 public:
  virtual ~ShotRunner() = default;
  // Shot `index` of the run (0 is the first, which alone may decline the
  // run); throws when the shot fails.
  virtual SourcedShot Run(uint64_t index) = 0;
  // What the shot that failed last handed over before it failed: a warning
  // it met is shown as the same shot on the run's own thread shows it.
  virtual std::vector<ShotNotice> TakeFailedShotNotices() { return {}; }
};

class ShotSource {
 public:
  virtual ~ShotSource() = default;
  // A runner for the shots of one thread.
  virtual std::unique_ptr<ShotRunner> MakeRunner(std::shared_ptr<const ShotSettings> settings) = 0;
  // Whether to print a notice that a shot made on a shot thread handed
  // over. Asked on the caller's side for the stored shots in shot order, so
  // that a source which shows a notice once for the run (a program's warning)
  // shows it for the first shot that met it, as on one thread.
  virtual bool ShowsNotice(const ShotNotice& notice) {
    (void)notice;
    return true;
  }
};

// Refuses, before the program that builds it runs a statement, what of the
// run's options the shot's circuit cannot take (a final layout that is no
// permutation of its qubits, RunEngineLayout): RunOptionRefusal, which ends
// the run as the caller's error, as a circuit's run refuses it at its call.
void RequireShotOptions(const QuantumCircuit& circuit, const ShotSettings& settings);

// Classical bits and the values a program stored in them: (bit, 1 or 0).
using StoredBits = std::vector<std::pair<uint64_t, bool>>;

// A run of what a circuit gained since its last run, for a shot that builds
// its circuit while it runs it (an interpreted program reading a measured
// bit): on the circuit's own engine core, which the first run makes and whose
// state carries over to the next, the instructions from `start` to the end.
// The run's phase is the one the run gives, else the circuit's as it stands
// (MakeRunContext): where it moved since the state started, the state and
// the one kept before the first measurement turn by the difference, so that
// a phase statement anywhere in the program counts as a circuit's phase
// does. `stored`, where given (the run that ends the program), are the
// values the program left in its bits, which the bits hold until a
// measurement of this run writes them: the shot's bits and its classical
// register are then the program's, as those of the circuit a load of the
// same program makes.
// Returns the measured bits (highest classical bit first). The first run to
// reach the circuit's first measurement or reset keeps the state before it in
// the engine (as its backup, which no run resumes from), from which the
// shot's amplitude is read once the program has stored its bits
// (OpenQASM::GetOutputBits). The first run makes the
// core for the shot: its engine renames the qubits by the run's final layout
// (RunEngineLayout) at the circuit's first measurement or reset, and
// forces the outcomes the run's guide string for this shot gives. RunTimeError
// for a circuit with unassigned parameters or an engine that cannot be made
// (std::bad_alloc where memory ran out).
// check, where given, is called between gates in place of the settings'
// interruption check (a program that calls that check itself through a
// check of its own, which remembers what it threw).
std::string RunCircuitSegment(QuantumCircuit& circuit, const ShotSettings& settings, uint64_t shot_index,
                              uint64_t start, const std::function<void()>& check = {},
                              const StoredBits* stored = nullptr);
// The same run, reporting only the listed classical bits (1 or 0 each, in
// list order; an index the engine does not hold throws): a program that
// measures inside a loop reads a few bits of a circuit whose classical bits
// grow with its reads, and a whole bit string each time would make the
// reads cost the square of their number.
std::vector<uint8_t> RunCircuitSegmentBits(QuantumCircuit& circuit, const ShotSettings& settings,
                                           uint64_t shot_index, uint64_t start, const std::vector<uint64_t>& clbits,
                                           const std::function<void()>& check = {});
