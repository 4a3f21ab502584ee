// What a sink throws while work prints (Python raising Ctrl-C in its print)
// is kept by the thread's watches, also where the work was handed to a
// thread of a larger stack, so that the work can let it pass as itself.
#include "circuit/output_sink.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "circuit/call_stack.h"
#include "small_stack.h"

namespace {

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

bool Holds(const std::exception_ptr& thrown) {
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const Interrupted&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST(SinkFailureWatch, EveryWatchOfTheThreadKeepsWhatASinkThrew) {
  const OutputSink previous = SetTextSink([](const std::string&) { throw Interrupted(); });
  std::exception_ptr outer_thrown, inner_thrown, later_thrown;
  {
    SinkFailureWatch outer(outer_thrown);
    {
      SinkFailureWatch inner(inner_thrown);
      EXPECT_THROW(PrintText("text"), Interrupted);
    }
    // Work that swallowed it is told by its watch all the same.
    try {
      PrintText("more");
    } catch (...) {
    }
  }
  SinkFailureWatch later(later_thrown);
  SetTextSink(previous);
  EXPECT_TRUE(Holds(outer_thrown));
  EXPECT_TRUE(Holds(inner_thrown));
  EXPECT_FALSE(later_thrown);
}

TEST(SinkFailureWatch, HandedOverWorkReportsToTheCallersWatch) {
  OnThreadWithStack(kSmallStack, [] {
    const OutputSink previous = SetOutputSink([](const std::string&) { throw Interrupted(); });
    std::exception_ptr thrown;
    {
      SinkFailureWatch watch(thrown);
      try {
        RunWithStack(std::size_t{8} << 20, [] { PrintLine("from the work"); });
      } catch (const Interrupted&) {
      }
    }
    SetOutputSink(previous);
    EXPECT_TRUE(Holds(thrown));
  });
}

}  // namespace
