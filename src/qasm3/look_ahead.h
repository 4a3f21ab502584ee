// A read ahead of the current input that is given back: the reader, the
// report's line and the error state are put back where they were. And what
// a look-ahead and every reading of a statement stand on: a reading held to
// the file it starts in.
#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qasm3/openqasm.h"

// Holds a reading to the file it starts in: without its parents the reader
// ends with the current input, so a statement that an included file ends
// before its end meets the end of that file, as a program's end would, and
// never reads on into the statements of the file that included it.
class WithinFile {
 public:
  // Every statement passes here: the parents are set aside only where there
  // are some, since an empty deque already allocates.
  explicit WithinFile(OpenQASM& q) : q_(q) {
    if (!q_.include_stack.empty()) parents_.emplace().swap(q_.include_stack);
  }
  ~WithinFile() {
    if (parents_) q_.include_stack.swap(*parents_);
  }
  WithinFile(const WithinFile&) = delete;
  WithinFile& operator=(const WithinFile&) = delete;

 private:
  OpenQASM& q_;
  std::optional<std::deque<std::unique_ptr<QASMSource>>> parents_;
};

// Puts the reader back where a look-ahead began, whatever ended it.
class LookAhead {
 public:
  explicit LookAhead(OpenQASM& q)
      : q_(q), within_(q), line_text_(std::move(q.line_text)), at_line_start_(q.at_line_start),
        error_code_(q.error_code), fault_place_(q.fault_place) {
    // The report's line is set aside, not copied: a long line read ahead in
    // many times would otherwise cost its length every time.
    q_.line_text.clear();
    q_.SaveReaderPosition(&start_);
  }
  ~LookAhead() {
    // The place is gone back to once: its pushed-back text moves back rather
    // than being copied, so that nothing here can run out of memory.
    std::vector<int> pushback;
    pushback.swap(start_.pushback);
    if (q_.RestoreReaderPosition(&start_)) q_.current_input->pushback.swap(pushback);
    q_.line_text = std::move(line_text_);
    q_.at_line_start = at_line_start_;
    q_.error_code = error_code_;
    q_.fault_place = fault_place_;
  }
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

 private:
  OpenQASM& q_;
  // The look-ahead never leaves the file it starts in, so it can go back.
  WithinFile within_;
  ReaderPosition start_;
  LineText line_text_;
  bool at_line_start_;
  ErrorCode error_code_;
  SourcePlace fault_place_;
};
