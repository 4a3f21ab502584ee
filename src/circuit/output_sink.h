// Where the core prints user-visible text. The Python module installs sinks
// that forward to Python's print; C++ tests install ones that capture text.
// The sinks are called only on the thread that holds the interpreter lock.
#pragma once
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using OutputSink = std::function<void(const std::string&)>;

// Installs the line sink; returns the previous one.
OutputSink SetOutputSink(OutputSink sink);

// One call of Python's print: the text followed by a line feed.
void PrintLine(const std::string& text);

// Installs the sink for text printed exactly as given, without a line end of
// its own (progress lines such as "\rExec: ..." overwrite each other); returns
// the previous one.
OutputSink SetTextSink(OutputSink sink);

// print(text, end=""); without a sink the text goes to standard output.
void PrintText(const std::string& text);

// Holds back what the calling thread prints from its making until Stop, so
// that the caller decides afterwards whether the text is shown; Replay prints
// it as it would have been printed. Holds end in the reverse of their making.
class HeldOutput {
 public:
  HeldOutput();
  ~HeldOutput() { Stop(); }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  void Stop();
  // Stops holding and prints what was held, in order; the text is then gone.
  void Replay();
  // Used by PrintLine and PrintText.
  static bool Keep(bool line, const std::string& text);
  // The innermost hold of the calling thread (null: none).
  static HeldOutput* Current();

  // What the thread that makes it prints goes into `hold`, another thread's
  // (which waits meanwhile for the work it handed over), until it ends.
  class Shared {
   public:
    explicit Shared(HeldOutput* hold);
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    HeldOutput* before_;
  };

 private:
  HeldOutput* outer_ = nullptr;
  bool holding_ = true;
  std::vector<std::pair<bool, std::string>> held_;  // (printed as a line, text)
};

// While it lives on a thread, what the thread prints and does not hold is
// handed to `forward` instead of the sinks, which prints it elsewhere and
// throws what that print threw: work handed over to a thread of its own
// prints through the thread that waits for it (RunWithStack), where Python
// raises a Ctrl-C that comes while the text is printed inside the print, as
// it does for a print of that thread's own (Python runs its signal handlers
// on its main thread only). Forwardings end in the reverse of their making.
class PrintForwarding {
 public:
  using Forward = std::function<void(bool line, const std::string& text)>;
  explicit PrintForwarding(Forward forward);
  ~PrintForwarding();
  PrintForwarding(const PrintForwarding&) = delete;
  PrintForwarding& operator=(const PrintForwarding&) = delete;
  // Used by PrintLine and PrintText: whether the calling thread forwards
  // its prints, which this then did.
  static bool Forwarded(bool line, const std::string& text);

 private:
  Forward forward_;
  PrintForwarding* outer_;
};

// Printing calls Python, which can raise there what has nothing to do with
// the text: Ctrl-C pending when the print runs, a closed stream. While a
// watch lives on a thread, the first exception an output sink throws there
// is kept in `thrown` as well (of every watch of the thread), so that work
// which turns its failures into reports of its own can tell such an
// exception and let it pass as itself. Watches end in the reverse of their
// making.
class SinkFailureWatch {
 public:
  explicit SinkFailureWatch(std::exception_ptr& thrown);
  ~SinkFailureWatch();
  SinkFailureWatch(const SinkFailureWatch&) = delete;
  SinkFailureWatch& operator=(const SinkFailureWatch&) = delete;

  // Keeps the exception being handled in every watch of the calling thread
  // that holds none yet. Used by PrintLine and PrintText.
  static void NoteCurrentException();
  // The innermost watch of the calling thread (null: none).
  static SinkFailureWatch* Current();

  // The watches of another thread (which waits meanwhile for the work it
  // handed over) apply on the thread that makes it, until it ends.
  class Shared {
   public:
    explicit Shared(SinkFailureWatch* watch);
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    SinkFailureWatch* before_;
  };

 private:
  std::exception_ptr& thrown_;
  SinkFailureWatch* outer_;
};
