// The base of both QASM front ends: the character reader with its include
// stack, the error code of the last failure, warnings, and the fatal error
// report with the offending source line and a caret under the fault.
#pragma once
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "circuit/call_stack.h"
#include "circuit/composite_nesting.h"
#include "qasm/gate_definition.h"
#include "qasm/qasm_source.h"
#include "qasm/source_files.h"
#include "qasm/qasm_tables.h"

// The offset in an input's text (data) of the next character a reader that
// stands at `position` with `pushback` reads: the characters in the pushback
// precede that offset in the text, the one read last nearest to it, one byte
// each, save that a line end given back stands for two where a CR and an LF
// stand together. Every place that needs where the reader stands in the text
// asks this.
std::size_t ReadOffset(const std::string& data, std::size_t position, const std::vector<int>& pushback);

// Deepest include nesting a program may use.
constexpr std::size_t kMaxIncludeDepth = 32;
// The files a program's includes open, and the bytes those hold, in each
// pass over it (a file opened twice counts twice). Without them a few files
// that each include the next one twice would open files by the billion: 31
// such files open 2^32.
constexpr uint64_t kMaxIncludedFiles = 1000;
constexpr uint64_t kMaxIncludedBytes = kMaxQasmSourceBytes;

// The loaders recurse once per level of nesting a program writes (blocks and
// bodies, expressions, subroutine and gate calls). The deepest nesting their
// bounds allow, in the costliest combination, takes about 2.2 MB of stack in
// a release build; a load runs on a thread of its own with the stack its
// caller has left, at least kLoadStackBytes (a file run's shot on the shot's
// thread, which has as much). Each level checks that kLoadStackReserve is
// left below it, room for what runs beyond the last check (a gate applied to
// the circuit, a mid-program run, Python's interruption check and print),
// and refuses the program when it is not: a load that could not be given its
// stack then ends with a report instead of a crash.
constexpr std::size_t kLoadStackBytes = (std::size_t{4} << 20) * kStackScale;
static_assert(kLoadStackBytes <= kDeepWorkStackBytes, "the module's threads must take a load without a hand-over");
constexpr std::size_t kLoadStackReserve = (std::size_t{256} << 10) * kStackScale;
// The report of a program that meets kLoadStackReserve.
constexpr const char kStackDepthReport[] = "The program nests too deeply for the stack of the thread that loads it.";

// Gate calls nested inside gate bodies, in either dialect: the bound ends a
// runaway chain of definitions, and lets every text the writers make load
// again. They write one definition per level of composites nested in a
// circuit, above the few levels of the library gates they define for gates
// the include files lack.
constexpr int kMaxNestedGateCalls = 256;
static_assert(kMaxNestedGateCalls >= static_cast<int>(kMaxCompositeNesting) + 8,
              "the loaders must take every nest of composites that the writers write");

// The integer part of v when it is finite and fits 64 signed bits. A number
// of a program's text that stands for an integer (an index, a size, a count)
// goes through here: casting a double outside that range is undefined.
inline bool DoubleToInt64(double v, int64_t& out) {
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// Counts of a program's work and memory stop at the largest value instead of
// wrapping round to a small one.
inline uint64_t SaturatingSum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

class QASMCommon {
 public:
  std::unique_ptr<QASMSource> current_input;
  std::deque<std::unique_ptr<QASMSource>> include_stack;  // suspended parents, most recent at the back
  LineText line_text;          // characters of the current line read so far
  bool at_line_start = false;  // a line end was read and nothing since
  // Set while a statement is read (WithinFile), and by the tokenizers while
  // a word is: the end of the current input is then the end of the
  // reading, as the main input's end is, and the reader never goes back to
  // the file that included it.
  bool within_file = false;
  // Where the caret of the next report goes: the first character of the
  // token at fault, as the token recorded it when it was read, or the last
  // character of a value at fault, as its last token recorded it. Unknown
  // for a fault found where the reader stands (at a line's or an input's
  // end, after a statement's operands): the report puts it there.
  SourcePlace fault_place;
  bool quiet = false;          // reports go into the exception instead of the console
  // Characters read so far, each again as often as a reader comes back to
  // it: what a text costs to read, whatever the clock says.
  uint64_t characters_read = 0;
  std::string error_text;      // the last full error report
  ErrorCode error_code = QasmError::kNone;  // code of the last failure
  // What the includes of the current pass opened so far (RewindInput and a
  // new main input start them again).
  uint64_t included_files = 0;
  uint64_t included_bytes = 0;
  // Looked at between statements (at most every 50 ms) while a program loads;
  // what it throws (Ctrl-C, the interpreter's exit) ends the load. Empty: none.
  std::function<void()> interrupt_check;
  // The files that every load of a run reads (the shots of a file run, which
  // read them once, at the run's call), set by the run. Null: each load
  // reads its own files, once for all its passes.
  std::shared_ptr<SourceFiles> source_files;

  // The stack a load has below its first frame, taken where the load starts
  // on the thread that runs it (MarkLoadStack).
  std::size_t load_stack = kLoadStackBytes;
  void MarkLoadStack() { load_stack = StackLeft(); }
  // The report of a load that met kLoadStackReserve: kStackDepthReport
  // where the load had the stack a load is given, so that its nesting took
  // the stack; else the stack is what is short, whatever the program
  // (where no thread with more could be started, a load runs on its
  // caller's thread, whose stack may be smaller than a flat program needs).
  std::string StackDepthReport() const;

  QASMCommon() = default;
  QASMCommon(const QASMCommon&) = delete;
  QASMCommon& operator=(const QASMCommon&) = delete;
  virtual ~QASMCommon();
  virtual std::string GetDialectName() const = 0;
  // Whether interrupt_check is set and its 50 ms on this thread have passed
  // (the check takes Python's lock, which a load otherwise runs without).
  bool InterruptCheckDue();

  // ---- reader ----
  // Next character (0..255) with CR, LF, CR LF and LF CR folded into one line
  // feed, counters and line text kept, and the end of an include passed over;
  // -1 at the end of the main input (and on every later call).
  int GetChar();
  // The place of the character GetChar returned last, for the token it
  // starts (not of a line end or the end of an input). Asked for every
  // token: nothing given back is the usual case, and costs no count.
  SourcePlace LastCharPlace() const {
    if (!current_input) return SourcePlace();
    const QASMSource& in = *current_input;
    if (in.pushback.empty()) return {in.serial, in.position > 0 ? in.position - 1 : 0, in.line};
    return LastCharPlaceBeforePushback();
  }
  // Gives the last character back once; a second call before the next GetChar does nothing.
  void UngetChar();
  // Gives text back so that the next GetChar calls return it in order.
  void PushBackText(const std::string& text);
  // True when the current input has no character left: the next GetChar ends
  // the main input or goes back to the file that included this one.
  bool AtEndOfCurrentInput() const {
    if (!current_input) return true;
    const QASMSource& in = *current_input;
    // The pushback reads from its back: an end read ahead after a line end
    // lies at the front until the characters given back after it are read.
    if (!in.pushback.empty()) return in.pushback.back() == QASMSource::kEnd;
    return in.position >= in.Data().size();
  }
  // The line of the current input that holds the `length` bytes read just
  // before `after` (a place saved right after them), and the column of the
  // first of them, from 1, in the characters a report shows. Taken from the
  // input's text, so it holds however far the reader has gone on since. A
  // long line comes as the window of it that a report shows, with the place
  // of that byte in the window as caret_column (RaiseErrorAt's column).
  // False when `after` belongs to another input.
  bool DescribeOpening(const ReaderPosition& after, std::size_t length, std::string* line, uint64_t* column,
                       uint64_t* caret_column) const;
  // Releases every include and leaves the main input current (nothing stays open).
  void CloseInputs();
  // Back to the start of the main input for the next pass.
  void RewindInput();
  // Not const: the line read so far is made shareable with the saved place.
  void SaveReaderPosition(ReaderPosition* saved);
  // False (and nothing changed) when saved is null or belongs to another input than the current one.
  bool RestoreReaderPosition(const ReaderPosition* saved);
  // The source text read since a saved place, as the input holds it; empty
  // when the place belongs to another input.
  std::string TextSince(const ReaderPosition& saved) const;
  // The place where the reader stands, with the input that holds it.
  void SaveAnchoredPlace(AnchoredPlace* saved);
  // Reads on from `saved`. In the input that holds it the reader moves
  // there; from any other it sets the reader aside whole (its input, the
  // includes under it, the report's line) and reads a twin of the place's
  // input that has no file under it: that input's end is the end of what
  // is read from there. Returns what ReturnFromPlace needs.
  CallerReader ReadFromPlace(const AnchoredPlace& saved);
  // Back to where the caller's reader was, as it was left; a reader set
  // aside later and never gone back to (a reading that failed, whose
  // report was made where it failed) is let go.
  void ReturnFromPlace(const CallerReader& caller);

  // Makes a new main input current and empties the include stack.
  void StartTextInput(const std::string& text);
  // False when the file is not a readable regular file within the size cap
  // (then *too_large, when given, tells whether the cap refused it).
  bool StartFileInput(const std::string& path, bool* too_large = nullptr);
  // "Error: Unable to open the file <path>" and, for a file past the size
  // cap, the cap: the report of a program file that StartFileInput refused.
  static std::string UnopenedFileReport(const std::string& path, bool too_large);
  // Drops every input (the object is then as new, apart from its settings).
  void ResetReader();

  // ---- includes ----
  enum class IncludeResult { kOpened, kNotFound, kAlreadyOpen, kTooDeep, kTooLarge, kTooMany, kTooManyBytes };
  // Opens name for reading and makes it the current input, its parent
  // suspended on the include stack. The name resolves only under
  // include_path and under the directory of the including input when that
  // input is a file; names that leave those directories after resolution
  // (absolute paths, "..", links) are not found; only regular files within
  // the size cap are read. A file already on the include stack, nesting
  // beyond kMaxIncludeDepth and a file past the size cap are refused, and so
  // is any file once the pass has opened kMaxIncludedFiles or would hold
  // more than kMaxIncludedBytes of them with it.
  IncludeResult OpenInclude(const std::string& name, const std::string& include_path);
  // The report of an include refused by one of those bounds ("The program
  // exceeds 32 nested includes." ...); empty for the other refusals.
  static std::string IncludeBoundReport(IncludeResult result);

  // ---- reports ----
  // "Warning W<code>: <message> Found in line: <line+1> in the file: <name>.\n",
  // without the file part for a text input; printed even when quiet.
  // std::out_of_range for a code outside the table.
  void PrintWarning(ErrorCode code);
  std::string WarningText(ErrorCode code) const;
  // Makes the report, keeps it in error_text, prints it unless quiet, closes
  // the inputs and throws RunTimeError ("Error importing <dialect> source
  // file." or, when quiet, the report without its last line end, so that a
  // caller that prints the exception's text as a line prints the report).
  // The report is the message and an empty line. message must end with a
  // line end.
  [[noreturn]] void RaiseError(std::string message);
  // The same for a fault at `column` of the current line (the column the
  // reader reached, in bytes; 0 for a fault at the line's end): the report
  // is the message, an empty line, the line of the fault, whole (or the
  // window of a long one), and a caret under the fault. `report` makes the
  // message from the caret's own column, which is the fault's character
  // position: the number a report prints and its caret count the same
  // characters of the line as shown (multi-byte ones once, control
  // characters not at all). Made once, here, for every road of both
  // dialects: a load that prints its report and a caller that prints a
  // quiet load's error_text show one text.
  // `at_token` says the column is the first character of the token at
  // fault, which the caret goes under whatever it is; any other column is
  // where the reader stood, whose caret goes no further than the statement's
  // last character.
  [[noreturn]] void RaiseErrorAt(const std::function<std::string(uint64_t caret_column)>& report, uint64_t column,
                                 bool at_token = false);
  // Puts the reader on the place at fault (fault_place: a token's first
  // character, a value's last), when the current input holds it, and gives
  // the column a report passes to RaiseErrorAt: that place's (then
  // *at_token is true), or else where the reader stands. Either is taken
  // from the offset in the input's text, so the line the report names and
  // shows is the input's whole line, also where an include that ended on
  // it took what was read of it from the reader.
  uint64_t GoToFault(bool* at_token);
  // Puts the reader back at a place of the current input where a token
  // starts, as if it had just come to it: its next token is that one. False,
  // and the reader as it was, where the place is another input's or unknown.
  bool GoToPlace(const SourcePlace& at);
  // Where the reader stands, as a place GoToPlace puts it back on: the
  // offset of the next character it reads, in the current input, and the
  // line. Unknown without an input.
  SourcePlace ReaderPlace() const;
  // Puts the reader at an offset of the current input, with the line's text
  // before it as what the reader has read of it: a view of the input's
  // text, whose start is looked for only when a report shows the line.
  void PutReaderAt(std::size_t offset);
  // " Found in line: <line+1> at character position: <column>" and, for a
  // file input, " in the file <name>": the place part of an error report.
  std::string FormatErrorPlace(const char* line_prefix, uint64_t column) const;
  // "Error E<code>: <message><place>\n" for error_code at the current input.
  std::string FormatErrorReport(const char* line_prefix, uint64_t column) const;
  uint64_t CurrentColumn() const;

  // Joins the tokens of one written number (sign, digits, point, digits,
  // exponent), starting with first and taking further tokens from next_token.
  // The first token that does not belong is given back to the reader. A
  // number is one word: its parts stand next to each other, so a blank, a
  // line end or a comment ends it (`2 e 3` is the number 2 and what follows).
  // `written`, when given, receives the number as the program writes it.
  template <class NextToken>
  std::string ReadNumericLiteral(const Token& first, NextToken next_token, std::string* written = nullptr);
  // The next character after blanks and tabs, looked at without reading it;
  // -1 at the end of the current input.
  int PeekPastBlanks() const;
  // Whether the next character stands right after the last one read, as the
  // next part of a number would: not a blank, a line end, a comment's "/"
  // or the end of the current input. Leaves the reader where it is.
  bool NextCharJoinsWord();

 private:
  // After text that held line ends was given back: the line the reader is
  // on again, read up to the first character given back, becomes the
  // current line's text, and its length the column, both as a view of the
  // input's text whose start is looked for only when a report asks.
  void ReturnToEarlierLine(const std::string& given_back);
  // Takes c, which GetChar read and line_text did not take as the next
  // character of its span, into the line (given_back: from the pushback).
  void AddToLine(const QASMSource& in, int c, bool given_back);
  // LastCharPlace where characters were given back.
  SourcePlace LastCharPlaceBeforePushback() const;

  // The files of the load under way (source_files, or its own); the main
  // input and the includes read their text from them. Let go with the
  // inputs, so that what a load included is not kept beyond it.
  std::shared_ptr<SourceFiles> files_;

  // The readers that ReadFromPlace set aside, the first one's input the
  // program's own (or an include of it) and each later one a place read
  // from. A reading that fails stays where it failed, for the report.
  struct SetAsideReader {
    std::unique_ptr<QASMSource> input;
    std::deque<std::unique_ptr<QASMSource>> include_stack;
    LineText line_text;
    bool at_line_start = false;
  };
  std::vector<SetAsideReader> set_aside_;
  void ReturnToSetAside(std::size_t depth);
  // The program's inputs current again, when readings from places left
  // them set aside.
  void TakeBackProgramInputs();
};

// Holds a reading to the input it starts in, for as long as it lives: the
// end of that input is then the end, as the program's own end is, so that
// a statement that an included file ends before its end is refused there
// with the report the program's end would give, and never reads on into
// the file that included it. Every statement of either dialect is read
// under one, taken where the statement loops start it, and so is each
// look-ahead of OpenQASM 3, which must go back within its input. Nested
// ones cost nothing: it is a flag.
class WithinFile {
 public:
  explicit WithinFile(QASMCommon& reader) : reader_(reader), was_(reader.within_file) { reader.within_file = true; }
  ~WithinFile() { reader_.within_file = was_; }
  WithinFile(const WithinFile&) = delete;
  WithinFile& operator=(const WithinFile&) = delete;

 private:
  QASMCommon& reader_;
  const bool was_;
};

// What a gate call says of its parameters when one of them is no number
// (NaN or an infinity, which would fill the gate's matrix with NaNs): "The
// parameter of rz is NaN." or "Parameter 2 of u3 is infinite.", naming the
// gate called, a built-in or a user gate (of `definitions`, the loader's
// table) whatever its body does with the value. Empty when every parameter
// is a number. Both dialects refuse such a call with it (E23) wherever the
// values are given, by a statement or by a body, before anything is applied.
std::string NonNumberParameterReport(const GateCallRecord& call, const std::vector<GateDefinition>& definitions);

// What a caller prints for a quiet load that failed with `failure`: the
// load's report (error_text), the very text the load would have printed
// itself, or the exception's text as a line where the load made no report.
std::string FailedLoadReport(const QASMCommon& loader, const std::exception& failure);

// The echoed source line of a report: printable characters (ASCII and
// well-formed UTF-8), tab and line feed only.
std::string FilterReportLine(const std::string& text);
// Text safe to hand to Python: control characters other than tab and line
// feed, and bytes that are not well-formed UTF-8, become '?'.
std::string SanitizeReportText(const std::string& text);

template <class NextToken>
std::string QASMCommon::ReadNumericLiteral(const Token& first, NextToken next_token, std::string* written) {
  std::string text;
  LiteralState state = LiteralState::kStart;
  Token token = first;
  for (;;) {
    LiteralState next = NumericLiteralTransition(state, token.id);
    if (next == LiteralState::kNone) {
      PushBackText(token.Written());
      return text;
    }
    text += token.text;
    if (written != nullptr) *written += token.Written();
    // An integer written in another base ("0x1F", which the tokenizer
    // converted to 31) takes no fraction or exponent: `0x1F.5` is no 31.5.
    const std::string& word = token.Written();
    const char base = token.id == tok::kNumber && word.size() > 2 && word[0] == '0' ? word[1] : '\0';
    if (base == 'b' || base == 'B' || base == 'o' || base == 'O' || base == 'x' || base == 'X') return text;
    if (next == LiteralState::kComplete) {
      error_code = QasmError::kNone;
      return text;
    }
    if (!NextCharJoinsWord()) return text;
    token = next_token();
    if (token.id == tok::kCarriageReturn || token.id == tok::kLineFeed || token.id == tok::kEndOfInput) {
      PushBackText(token.Written());
      return text;
    }
    state = next;
  }
}
