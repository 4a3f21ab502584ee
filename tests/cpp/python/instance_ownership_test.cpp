// The module's guard for Python objects that pybind11 leaves half made when
// memory runs out, in an embedded interpreter with classes of its own: each
// C++ allocation of a call is refused in turn, and no value may be deleted
// while a holder still owns it, nor deleted twice. Built where the module
// is and the interpreter can be embedded.
#include <gtest/gtest.h>

#if defined(HFL_TEST_EMBEDS_PYTHON)
#include <pybind11/embed.h>

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "python/registration.h"

#define HFL_DEFINE_REFUSING_OPERATOR_NEW
#include "refused_allocations.h"

namespace py = pybind11;

namespace {

// Values that live in a pool of their own and are never handed back to the
// heap, so that a value deleted twice shows in the counts instead of
// corrupting the heap. Each slot counts what happened to its value.
struct SlotRecord {
  int made = 0, destroyed = 0, deleted = 0;
};

template <typename Tag>
struct Counted {
  static constexpr size_t kSlots = 512;
  static inline std::array<SlotRecord, kSlots> records{};
  static inline size_t used = 0;
  alignas(std::max_align_t) static inline unsigned char pool[kSlots][64];

  static size_t SlotOf(const void* p) { return size_t(static_cast<const unsigned char(*)[64]>(p) - pool); }
  static void* operator new(size_t size) {
    static_assert(sizeof(Counted) <= 64);
    if (size > 64 || used == kSlots) throw std::bad_alloc();
    return pool[used++];
  }
  static void operator delete(void* p) { ++records[SlotOf(p)].deleted; }

  Counted() { ++records[SlotOf(this)].made; }
  ~Counted() { ++records[SlotOf(this)].destroyed; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  size_t Slot() const { return SlotOf(this); }

  static void Reset() {
    records.fill(SlotRecord{});
    used = 0;
  }
};

struct ValueTag {};
struct LeftTag {};
struct RightTag {};
using Value = Counted<ValueTag>;
using Left = Counted<LeftTag>;
using Right = Counted<RightTag>;

// The value that returned() hands out while this holder keeps it.
std::shared_ptr<Value> kept;

}  // namespace

PYBIND11_EMBEDDED_MODULE(ownership_probe, m) {
  // As the module's classes are: a std::shared_ptr holder, and constructors
  // that return one.
  py::class_<Value, std::shared_ptr<Value>>(m, "Value").def(py::init([] { return std::shared_ptr<Value>(new Value); }));
  py::class_<Left, std::shared_ptr<Left>>(m, "Left").def(py::init([] { return std::shared_ptr<Left>(new Left); }));
  py::class_<Right, std::shared_ptr<Right>>(m, "Right").def(py::init([] { return std::shared_ptr<Right>(new Right); }));
  m.def("returned", [] { return kept; });
  // A value that only the new object is to own: its holder is made from the
  // pointer, as for a constructor's value.
  m.def("adopted", [] { return new Value; }, py::return_value_policy::take_ownership);
  hfl_python::GuardHalfMadeInstances(m);
}

namespace {

class InstanceOwnership : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { py::initialize_interpreter(); }
  static void TearDownTestSuite() { py::finalize_interpreter(); }
  void SetUp() override {
    if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
    Value::Reset();
  }
};

// Calls fn with the n-th C++ allocation of the call refused (0: the first).
// Returns whether the call ran out of memory.
bool CallRefusing(long n, const py::object& fn) {
  bool refused = false;
  try {
    refused_allocations::Window window(n, n + 1);
    py::object result = fn();
    result = py::none();  // the new object goes within the window as well
  } catch (const py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_MemoryError)) << e.what();
    refused = true;
  } catch (const std::bad_alloc&) {
    // The error's own record could not be made; the interpreter holds it.
    PyErr_Clear();
    refused = true;
  }
  return refused;
}

TEST_F(InstanceOwnership, AValueOwnedElsewhereIsNeverDeletedByAHalfMadeObject) {
  py::module_ probe = py::module_::import("ownership_probe");
  struct Case {
    const char* call;
    bool kept;  // the value is returned from a holder that keeps it
  };
  for (const Case& c : {Case{"returned", true}, Case{"Value", false}, Case{"adopted", false}}) {
    SCOPED_TRACE(c.call);
    Value::Reset();
    kept.reset(new Value);
    const size_t kept_slot = kept->Slot();
    int refusals = 0;
    for (long n = 0;; ++n) {
      SCOPED_TRACE(testing::Message() << "C++ allocation " << n << " refused");
      ASSERT_LT(n, 100) << "the call never finished";
      const bool refused = CallRefusing(n, probe.attr(c.call));
      py::module_::import("gc").attr("collect")();
      // Every value made for the call and let go is deleted once; the kept
      // one not at all while its holder lives.
      for (size_t slot = 0; slot < Value::used; ++slot) {
        const SlotRecord& r = Value::records[slot];
        EXPECT_EQ(r.deleted, slot == kept_slot ? 0 : 1) << "slot " << slot;
        EXPECT_LE(r.destroyed, r.made) << "slot " << slot;
      }
      if (!refused) break;
      ++refusals;
    }
    EXPECT_GT(refusals, 0);
    EXPECT_EQ(kept.use_count(), 1);
    kept.reset();
    EXPECT_EQ(Value::records[kept_slot].destroyed, 1);
    EXPECT_EQ(Value::records[kept_slot].deleted, 1);
  }
}

// A Python class with two of the guarded classes as bases holds a value of
// each: each base's set-up must make its own.
TEST_F(InstanceOwnership, APythonClassWithTwoGuardedBasesMakesAValueOfEach) {
  Left::Reset();
  Right::Reset();
  py::dict scope;
  scope["probe"] = py::module_::import("ownership_probe");
  py::exec(R"(
class Both(probe.Left, probe.Right):
    def __init__(self):
        probe.Left.__init__(self)
        probe.Right.__init__(self)
both = Both()
)",
           scope);
  EXPECT_EQ(Left::used, 1u);
  EXPECT_EQ(Right::used, 1u);
  scope.clear();
  py::module_::import("gc").attr("collect")();
  for (const SlotRecord& r : {Left::records[0], Right::records[0]}) {
    EXPECT_EQ(r.made, 1);
    EXPECT_EQ(r.destroyed, 1);
    EXPECT_EQ(r.deleted, 1);
  }
}

}  // namespace

#else

TEST(InstanceOwnership, NeedsTheModuleBuild) { GTEST_SKIP() << "built without the module or an interpreter to embed"; }

#endif
