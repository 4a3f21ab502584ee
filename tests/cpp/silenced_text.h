// Drops the text a test's loaders print through Python's print, and restores
// the previous sink after.
#pragma once
#include <string>

#include "circuit/output_sink.h"

class SilencedText {
 public:
  SilencedText() { previous_ = SetTextSink([](const std::string&) {}); }
  ~SilencedText() { SetTextSink(previous_); }
  SilencedText(const SilencedText&) = delete;
  SilencedText& operator=(const SilencedText&) = delete;

 private:
  OutputSink previous_;
};
