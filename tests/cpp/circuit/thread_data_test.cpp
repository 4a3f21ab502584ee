// The module's own threads (job, shot and run threads) have a stack of a
// known size, room for the deepest load with its callers, whatever the
// process's default for new threads: no load on them hands over to yet
// another thread.
#include "circuit/thread_data.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <thread>

#include "circuit/call_stack.h"

namespace {

// Sets the stack size that threads started without attributes get (as
// `ulimit -s` does for a process, where `unlimited` gives them 2 MB), and
// puts the old default back when it goes.
class DefaultThreadStack {
 public:
  explicit DefaultThreadStack(std::size_t bytes) {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t attributes;
    pthread_getattr_default_np(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    set_ = pthread_setattr_default_np(&attributes) == 0;
    pthread_attr_destroy(&attributes);
  }
  ~DefaultThreadStack() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  bool set() const { return set_; }

 private:
  pthread_attr_t saved_;
  bool set_ = false;
};

TEST(ModuleThread, HasTheStackOfALoadWhateverTheDefault) {
  for (const std::size_t default_stack : {std::size_t{256} << 10, std::size_t{2} << 20}) {
    DefaultThreadStack small(default_stack);
    ASSERT_TRUE(small.set());
    std::size_t left = 0;
    bool ran_here = false;
    ModuleThread thread = StartThread(nullptr, [&] {
      left = StackLeft();
      const std::thread::id self = std::this_thread::get_id();
      RunWithStack(kDeepWorkStackBytes, [&] { ran_here = std::this_thread::get_id() == self; });
    });
    thread.join();
    EXPECT_GE(left, kDeepWorkStackBytes) << default_stack;
    EXPECT_TRUE(ran_here) << default_stack;
  }
}

// Where the system does not say how large a thread's stack is, a thread of
// the module's still knows: the stack it asked for.
TEST(ModuleThread, KnowsItsStackWhereTheSystemDoesNot) {
  SimulateUnknownStackSize(true);
  std::size_t left = 0;
  StartThread(nullptr, [&] { left = StackLeft(); }).join();
  SimulateUnknownStackSize(false);
  EXPECT_GE(left, kDeepWorkStackBytes);
}

TEST(ModuleThread, JoinsDetachesAndMovesAsAStdThreadDoes) {
  int ran = 0;
  ModuleThread first = StartThread(nullptr, [&](int v) { ran = v; }, 7);
  EXPECT_TRUE(first.joinable());
  ModuleThread second = std::move(first);
  EXPECT_FALSE(first.joinable());
  second.join();
  EXPECT_FALSE(second.joinable());
  EXPECT_EQ(ran, 7);
}

}  // namespace
