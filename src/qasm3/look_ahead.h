// A read ahead of the current input that is given back: the reader, the
// report's line and the error state are put back where they were.
#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "qasm3/openqasm.h"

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
  // The look-ahead never leaves the input it starts in, so that it can go
  // back, whoever reads it.
  WithinFile within_;
  ReaderPosition start_;
  LineText line_text_;
  bool at_line_start_;
  ErrorCode error_code_;
  SourcePlace fault_place_;
};
