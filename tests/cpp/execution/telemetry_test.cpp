// Usage records, the sender thread and the HTTPS post.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_status.h"
#include "circuit/errors.h"
#include "circuit/fork_handlers.h"
#include "circuit/quantum_circuit.h"
#include "execution/backend.h"
#include "execution/job.h"
#include "execution/provider.h"
#include "execution/run_options.h"
#include "execution/run_settings.h"
#include "execution/telemetry_post.h"
#include "execution/telemetry_queue.h"
#include "execution/telemetry_record.h"
#include "gates/gate_methods.h"
#include "no_new_threads.h"
#include "refused_allocations.h"

namespace {

// Checks usage reporting from the text of a single record to its arrival at an HTTPS server. The
// record builders turn a context and a circuit's usage into JSON objects; TelemetryQueue collects
// these, and its sender thread hands them to a poster as one bracketed array. Queue tests inject a
// poster that keeps or counts bodies in memory, declared before the queue so that it outlives the
// sender. Fork tests judge the child by its exit status, because expectations that fail in a child
// do not reach the parent. Tests that change is_double_precision put it back, since the flag is
// shared by the process.
TelemetryContext EmptyHostContext() {
  TelemetryContext context;
  context.backend_name = "granite_halcyon_forge";
  // A fixed number instead of the host's real memory keeps the expected texts below the same on
  // every machine. The host texts stay at their defaults and show up as empty values in the
  // records.
  context.physical_memory = 1234;
  context.transfer_to_cpu = true;
  context.double_precision = true;
  return context;
}

// These values are spelled out again in kBellCircuitPrefix, so a change to one needs the same
// change in the other. gate_map stays at its default, which the record builder renders as {}.
CircuitUsage BellUsage() {
  CircuitUsage usage;
  usage.start_time = "2024-01-02 03:04:05.006";
  usage.end_time = "2024-01-02 03:04:05.107";
  usage.circuit_name = "bell";
  usage.qubits = 2;
  usage.shots = 1000;
  usage.threshold = 64;
  usage.accuracy_level = 3;
  usage.circuit_complexity = 9;
  usage.incremental_execution = false;
  usage.peak_simulation_size = 168;
  return usage;
}

// Compared byte for byte, so the uneven blanks matter: two before the colon after "key", one after
// "type", none after "host_name". A JSON parser would not notice a change there, but this test
// does. Numbers are written as quoted strings, as in "1234".
const char kEmptySystemRecord[] =
    "{\"key\"  : \"\",\"type\" : \"system_information\",\"hardware_concurrency\" : \"\", "
    "\"SDK_version\" : \"\", \"back_end\" : \"granite_halcyon_forge\", \"physical_memory\" : \"1234\","
    "\"operating_system\": \"\",\"host_name\": \"\",\"user_name\": \"\",\"board_number\": \"\","
    "\"processor_name\": \"\",\"processor_speed\": \"\"}";

// Stops right before "gate_map", so that a test can append the map and the closing brace it
// expects. Flags have their own spellings here: transfer_to_cpu true gives "True", double
// precision gives "FP64", and incremental_execution false gives "No".
const char kBellCircuitPrefix[] =
    "{\"key\"  : \"\",\"type\" : \"circuit_information\",\"hardware_concurrency\" : \"\", "
    "\"SDK_version\" : \"\", \"back_end\" : \"granite_halcyon_forge\", \"physical_memory\" : \"1234\","
    "\"operating_system\": \"\",\"host_name\": \"\",\"user_name\": \"\",\"board_number\": \"\","
    "\"processor_name\": \"\",\"processor_speed\": \"\","
    "\"transfer_to_cpu\": \"True\",\"floating_point_type\": \"FP64\","
    "\"start_time\" : \"2024-01-02 03:04:05.006\", \"end_time\" : \"2024-01-02 03:04:05.107\", "
    "\"circuit_name\" : \"bell\", \"qubits\" : \"2\", \"shots\" : \"1000\", "
    "\"peak_simulation_size\" : \"168\", \"circuit_complexity\" : \"9\", \"threshold\" : \"64\", "
    "\"toolkit\" : \"none;\", \"incremental_execution\" : \"No\", \"accuracy_level\" : \"3\", ";

TEST(TelemetryRecord, SystemInformationWithEmptyHostTexts) {
  EXPECT_EQ(BuildSystemInformationRecord(EmptyHostContext()), kEmptySystemRecord);
}

TEST(TelemetryRecord, SystemInformationWithFilledHostTexts) {
  TelemetryContext context = EmptyHostContext();
  // Filled by position, so the order of the members of host matters. The nine values all differ,
  // which makes two swapped fields show up in the comparison.
  context.host = {"k", "8", "0.12.2", "Linux", "node", "ada", "B1", "cpu", "3GHz"};
  EXPECT_EQ(BuildSystemInformationRecord(context),
            "{\"key\"  : \"k\",\"type\" : \"system_information\",\"hardware_concurrency\" : \"8\", "
            "\"SDK_version\" : \"0.12.2\", \"back_end\" : \"granite_halcyon_forge\", \"physical_memory\" : \"1234\","
            "\"operating_system\": \"Linux\",\"host_name\": \"node\",\"user_name\": \"ada\",\"board_number\": \"B1\","
            "\"processor_name\": \"cpu\",\"processor_speed\": \"3GHz\"}");
}

TEST(TelemetryRecord, CircuitInformationGateMaps) {
  const TelemetryContext context = EmptyHostContext();
  CircuitUsage usage = BellUsage();
  EXPECT_EQ(BuildCircuitInformationRecord(context, usage), std::string(kBellCircuitPrefix) + "\"gate_map\" :{}}");

  // The names go in as h, cx, measure and come out sorted as cx, h, measure, so the text does not
  // depend on the order in which gates were counted. The finished text is placed in the record as
  // a JSON object, not as a quoted string, hence the two closing braces at the end of the expected
  // record.
  usage.gate_map = BuildGateMapText({{"h", 1}, {"cx", 1}, {"measure", 2}});
  EXPECT_EQ(usage.gate_map, "{\"cx\"  : \"1\",\"h\"  : \"1\",\"measure\"  : \"2\"}");
  EXPECT_EQ(BuildCircuitInformationRecord(context, usage),
            std::string(kBellCircuitPrefix) + "\"gate_map\" :{\"cx\"  : \"1\",\"h\"  : \"1\",\"measure\"  : \"2\"}}");
  EXPECT_EQ(BuildGateMapText({}), "{}");
}

TEST(TelemetryRecord, CircuitInformationFlagsAndSignedShots) {
  TelemetryContext context = EmptyHostContext();
  context.transfer_to_cpu = false;
  context.double_precision = false;
  CircuitUsage usage = BellUsage();
  // A negative count must keep its sign in the text. Formatting it as an unsigned number would
  // print a huge value instead of -1.
  usage.shots = -1;
  usage.incremental_execution = true;
  const std::string record = BuildCircuitInformationRecord(context, usage);
  // The fragment spans two neighbouring fields, so it pins their order and separator as well as
  // the two values.
  EXPECT_NE(record.find("\"transfer_to_cpu\": \"False\",\"floating_point_type\": \"FP32\","), std::string::npos);
  EXPECT_NE(record.find("\"shots\" : \"-1\", "), std::string::npos);
  EXPECT_NE(record.find("\"incremental_execution\" : \"Yes\", "), std::string::npos);
}

TEST(TelemetryRecord, ValuesAreJsonEscaped) {
  // Both members are std::string rather than const char*, because one raw value contains a NUL
  // byte in its middle.
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"x\\y", "x\\\\y"},
      {"\"}, {\"type\" : \"evil", "\\\"}, {\\\"type\\\" : \\\"evil"},
      {"line\nbreak\ttab\r", "line\\nbreak\\ttab\\r"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad\xff", "bad\\ufffd"},
      {"cut\xe2\x82", "cut\\ufffd\\ufffd"},
      {"overlong\xc0\xaf", "overlong\\ufffd\\ufffd"},
      {"surrogate\xed\xa0\x80", "surrogate\\ufffd\\ufffd\\ufffd"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonEscape(c.raw), c.escaped) << c.raw;

  TelemetryContext context = EmptyHostContext();
  // JsonEscape alone proves little unless the builders apply it. The host name, the circuit name
  // and the gate name used here each contain a quote that would end their JSON string early if
  // copied as it is.
  context.host.host_name = "h\"}";
  CircuitUsage usage = BellUsage();
  usage.circuit_name = "q\",\"x\":{";
  const std::string record = BuildCircuitInformationRecord(context, usage);
  EXPECT_NE(record.find("\"host_name\": \"h\\\"}\","), std::string::npos);
  EXPECT_NE(record.find("\"circuit_name\" : \"q\\\",\\\"x\\\":{\", "), std::string::npos);
  // Gate names are escaped while the map text is built. The record builder receives that text
  // ready-made, so a caller that writes its own map text has to escape the names itself.
  EXPECT_EQ(BuildGateMapText({{"a\"b", 3}}), "{\"a\\\"b\"  : \"3\"}");
}

TEST(TelemetryRecord, ProcessWideContext) {
  const TelemetryContext context = CurrentTelemetryContext();
  EXPECT_EQ(context.backend_name, "granite_halcyon_forge");
  EXPECT_EQ(context.physical_memory, HostPhysicalMemory());
  EXPECT_GT(context.physical_memory, 0u);
  EXPECT_EQ(context.host.key, "");
  EXPECT_EQ(context.host.processor_speed, "");
  // Saved and restored around the two checks because the flag belongs to the whole process and
  // later tests read it. The checks are EXPECT and not ASSERT, so a failing one still reaches the
  // line that restores it.
  const unsigned char saved = is_double_precision.load();
  is_double_precision = 1;
  // The context is built anew by each call, so it follows the flag as it stands at that moment: 1
  // gives double precision, 0 gives single.
  EXPECT_TRUE(CurrentTelemetryContext().double_precision);
  is_double_precision = 0;
  EXPECT_FALSE(CurrentTelemetryContext().double_precision);
  is_double_precision = saved;
}

// Collects what the sender posts.
struct PostLog {
  // Guards bodies, which the sender thread fills while the test thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  // One entry per post, each the whole bracketed batch and not a single record.
  std::vector<std::string> bodies;

  // The returned function holds a pointer to this log, so the log has to outlive the queue that
  // uses it. It ignores the abandon flag because it returns at once and has nothing to break off.
  TelemetryPoster Poster() {
    return [this](const std::string& body, const std::atomic<bool>&) {
      std::lock_guard<std::mutex> lock(mutex);
      bodies.push_back(body);
      changed.notify_all();
    };
  }
  // Returns a copy made under the lock, so a caller can walk through the bodies even while the
  // sender is still posting.
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mutex);
    return bodies;
  }
  // Waits until n bodies arrived; a generous bound keeps a broken sender from
  // hanging the suite, it is not a timing assertion.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked before the first wait, so bodies that arrived earlier count too.
    // The result is the predicate's last value: false means that fewer than n bodies came within
    // the bound.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return bodies.size() >= n; });
  }
};

// Counts what the sender posts, with no lock that a fork could leave held.
struct PostCount {
  // In a forked child this is a separate copy that starts from the value at the fork. What the
  // child posts is therefore not seen by the parent, and the other way round.
  std::atomic<long> records{0};

  TelemetryPoster Poster() {
    return [this](const std::string& body, const std::atomic<bool>&) {
      // Counts records rather than posts, whatever the batching: [{"from":"a"},{"from":"b"}] adds
      // 2, just as two posts of one record each would. This holds for flat records; one with a
      // nested object, such as a gate map, would count more than once.
      records += static_cast<long>(std::count(body.begin(), body.end(), '{'));
    };
  }
};

// Waits until done() holds; a generous bound keeps a broken sender from
// hanging the suite, it is not a timing assertion.
template <typename Done>
bool WaitUntil(Done done) {
  // The steady clock keeps the bound right even if the system time is changed during the wait. The
  // condition is polled each millisecond because PostCount has no condition variable to wait on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// In a child forked while the queue's sender runs (the parent's, which did
// not come along), the child's first report starts a sender of its own,
// which posts its reports as they come: they used to stay queued for good,
// so that a child that ran many jobs kept growing. The child's stop then
// posts the rest and joins its sender, and the parent's queue goes on.
TEST(TelemetryQueue, AForkedChildsReportsArePostedByASenderOfItsOwn) {
  if (!kChildrenStartThreads) GTEST_SKIP() << "ThreadSanitizer ends a forked child that starts a thread";
  InstallForkHandlers();
  PostCount posted;
  TelemetryQueue queue(posted.Poster());
  queue.StartSender();
  queue.Push("{\"from\":\"parent\"}");
  // Only the calling thread exists in the child. The queue's contents and the counter are copied
  // as they stand at this instant, but the thread that would empty the queue is not.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's record may have been queued still at the fork, or taken.
    const long before = posted.records.load() + static_cast<long>(queue.QueuedCount());
    constexpr long kReports = 2000;
    for (long k = 0; k < kReports; ++k) queue.Push("{\"from\":\"child\"}");
    // The target is before + 2000 in each case. If the parent's record was still queued, before is
    // 0 + 1 and the child's sender posts that record too; if it had been posted, before is 1 + 0.
    // If the parent's sender had taken it but not yet posted it, before is 0 + 0, and the record
    // does not appear in the child.
    bool ok = WaitUntil([&] { return posted.records.load() >= before + kReports; });
    ok = ok && queue.QueuedCount() == 0;
    queue.Push("{\"from\":\"child at its end\"}");
    // Posted before the stop, which gives a sender only a moment.
    ok = ok && WaitUntil([&] { return posted.records.load() >= before + kReports + 1; });
    queue.Stop();
    // Now an exact comparison instead of >=: the sender has ended, so the count is final, and a
    // record posted twice would show here.
    ok = ok && posted.records.load() == before + kReports + 1;
    // _exit leaves without running destructors or the test framework's own ending, which belong to
    // the parent. The result travels in the exit status.
    _exit(ok ? 0 : 1);
  }
  EXPECT_EQ(BoundedChildStatus(child), 0);
  queue.Push("{\"from\":\"parent after the fork\"}");
  // The parent expects 2, its record from before the fork and the one from after it. The child's
  // 2001 reports went into the child's copy of the counter.
  EXPECT_TRUE(WaitUntil([&] { return posted.records.load() >= 2; }));
  queue.Stop();
  EXPECT_EQ(posted.records.load(), 2);
}

// A child that can start no sender (at a limit on threads) keeps none of
// its reports: nothing would ever send them. Each later report tries again.
TEST(TelemetryQueue, AForkedChildThatCanStartNoSenderKeepsNoReports) {
  if (!kChildrenStartThreads) GTEST_SKIP() << "ThreadSanitizer ends a forked child that starts a thread";
  InstallForkHandlers();
  PostCount posted;
  TelemetryQueue queue(posted.Poster());
  queue.StartSender();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Refused inside the child, so the test process keeps its ability to start threads. Exit
    // status 77 is set apart to mean that the refusal could not be set up, which the parent turns
    // into a skip instead of a failure.
    if (!RefuseNewThreads()) _exit(77);
    bool ok = true;
    for (int k = 0; k < 100; ++k) {
      queue.Push("{\"from\":\"child\"}");
      // Looked at after each push and not just at the end, so a single report that stays behind is
      // noticed even if a later push would clear it.
      ok = ok && queue.QueuedCount() == 0;
    }
    queue.Stop();
    _exit(ok && posted.records.load() == 0 ? 0 : 1);
  }
  const int status = BoundedChildStatus(child);
  // Comes before the skip, which returns from the test at once.
  queue.Stop();
  if (status == 77) GTEST_SKIP() << "this system refuses a filter of system calls";
  EXPECT_EQ(status, 0);
}

TEST(TelemetryQueue, RecordsQueuedBeforeTheSenderWakesGoInOneArray) {
  PostLog log;
  TelemetryQueue queue(log.Poster());
  // Pushing before the sender is started makes the batching predictable: all three records are
  // waiting at its first look. With a running sender they could be split over several posts. The
  // expected array also pins their order.
  queue.Push("{\"a\":1}");
  queue.Push("{\"b\":2}");
  queue.Push("{\"c\":3}");
  queue.StartSender();
  queue.Stop();
  EXPECT_EQ(log.Bodies(), std::vector<std::string>{"[{\"a\":1},{\"b\":2},{\"c\":3}]"});
  EXPECT_EQ(queue.QueuedCount(), 0u);
}

// Memory that runs out while reports are queued and sent: every allocation
// from the n-th on is refused while records are pushed, batched, posted and
// the sender stopped, for each n until none is reached. The sender never
// lets an exception out (it used to end the process when a batch could not
// grow), Stop always returns, and whatever is posted is whole records.
TEST(TelemetryQueue, RunningOutOfMemoryNeverEndsTheSender) {
  if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  // 10 + 100 + 2 = 112 characters, too long for the buffer inside a std::string, so each copy of
  // it has to allocate. The fixed length also lets the checks below count records by size alone.
  const std::string record = "{\"usage\":\"" + std::string(100, 'x') + "\"}";
  // Each round starts with a fresh log and queue and allows one allocation more than the last, so
  // the refusal moves step by step through pushing, batching, posting and stopping.
  for (long n = 0;; ++n) {
    PostLog log;
    TelemetryQueue queue(log.Poster());
    queue.StartSender();
    long counted = 0;
    {
      // Opened after the queue and its sender exist, so their setup is not what gets refused. The
      // block closes it again before the checks, which allocate themselves when they copy the
      // bodies.
      refused_allocations::Window window(n, LONG_MAX);
      for (int k = 0; k < 4; ++k) {
        // A push may fail for want of memory, and its report is then lost. That is accepted here;
        // what the test excludes is a torn batch or a sender that ends the process.
        try {
          queue.Push(record);
        } catch (const std::bad_alloc&) {
        }
      }
      queue.Stop();
      // Read after the stop, when the sender no longer allocates, and before the window closes.
      counted = refused_allocations::allocations.load();
    }
    for (const std::string& body : log.Bodies()) {
      EXPECT_EQ(body.front(), '[') << "refused from " << n;
      EXPECT_EQ(body.back(), ']') << "refused from " << n;
      // A body of k records holds 112k characters of records, k - 1 commas and 2 brackets,
      // together 113k + 1. Dividing by 113 must therefore leave 1: four records make 453, which is
      // 4 * 113 + 1. A record cut short would change the remainder.
      EXPECT_EQ(body.size() % (record.size() + 1), 1u) << "refused from " << n;
    }
    // No more than n allocations happened, so none was refused in this round. With memory to spare
    // all four records must arrive, in however many batches, and the search is over.
    if (counted <= n) {
      std::size_t posted = 0;
      for (const std::string& body : log.Bodies()) posted += body.size() / (record.size() + 1);
      EXPECT_EQ(posted, 4u);
      break;
    }
  }
}

TEST(TelemetryQueue, StopWithoutRecordsPostsNothing) {
  PostLog log;
  TelemetryQueue queue(log.Poster());
  queue.StartSender();
  queue.Stop();
  // A stop with nothing queued must not send an empty array either.
  EXPECT_TRUE(log.Bodies().empty());
}

TEST(TelemetryQueue, LaterBatchesArePostedSeparately) {
  PostLog log;
  TelemetryQueue queue(log.Poster());
  queue.StartSender();
  queue.Push("{\"first\":1}");
  // Waiting for the first body before the second push is what separates the batches. Without it
  // the sender might take both records at once and post a single array.
  ASSERT_TRUE(log.WaitFor(1));
  queue.Push("{\"second\":2}");
  ASSERT_TRUE(log.WaitFor(2));
  queue.Stop();
  EXPECT_EQ(log.Bodies(), (std::vector<std::string>{"[{\"first\":1}]", "[{\"second\":2}]"}));
}

TEST(TelemetryQueue, RecordsAfterTheStopRequestAreDropped) {
  PostLog log;
  TelemetryQueue queue(log.Poster());
  queue.Push("{\"kept\":1}");
  // The empty record is the stop request. It is counted itself, so the three pushes leave a count
  // of 2: the kept record and the request, but not the late one.
  queue.Push("");
  queue.Push("{\"late\":1}");
  EXPECT_EQ(queue.QueuedCount(), 2u);
  queue.StartSender();  // nothing to start once stop was requested
  queue.Stop();
  // The kept record is not posted either, because no sender ever ran to take it.
  EXPECT_TRUE(log.Bodies().empty());
  queue.Clear();
  EXPECT_EQ(queue.QueuedCount(), 0u);
}

TEST(TelemetryQueue, StopDuringAPostWaitsForIt) {
  // The sender posts outside the mutex: a producer pushing while a post is in
  // progress returns at once.
  std::mutex gate_mutex;
  // The gate and the state around it are declared before the queue. Locals are destroyed in
  // reverse order, so they are still there while the sender is using them.
  std::condition_variable gate;
  bool release = false;
  std::atomic<int> posts{0};
  std::vector<std::string> bodies;
  TelemetryQueue queue([&](const std::string& body, const std::atomic<bool>&) {
    std::unique_lock<std::mutex> lock(gate_mutex);
    bodies.push_back(body);
    ++posts;
    gate.notify_all();
    // Waiting gives up gate_mutex, which lets the test look at posts and later set release. The
    // second post finds release already true and returns without waiting.
    gate.wait(lock, [&] { return release; });
  });
  queue.StartSender();
  queue.Push("{\"one\":1}");
  {
    std::unique_lock<std::mutex> lock(gate_mutex);
    ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(60), [&] { return posts.load() == 1; }));
  }
  queue.Push("{\"two\":2}");  // would block forever if the sender held the mutex while posting
  // The count is 1 and not 2: the first record left the queue when the sender took it for its
  // post, before that post had finished.
  EXPECT_EQ(queue.QueuedCount(), 1u);
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    release = true;
    gate.notify_all();
  }
  queue.Stop();
  // Read without the lock, since the sender has ended by the time Stop returns.
  EXPECT_EQ(bodies, (std::vector<std::string>{"[{\"one\":1}]", "[{\"two\":2}]"}));
}

TEST(TelemetryQueue, AFailingPostLeavesTheSenderRunning) {
  PostLog log;
  std::mutex calls_mutex;
  std::condition_variable called;
  int calls = 0;
  TelemetryPoster record = log.Poster();
  TelemetryQueue queue([&](const std::string& body, const std::atomic<bool>& abandoned) {
    // A copy of the call number taken under the lock, so the decision below belongs to this call.
    // The test is notified before the throw, since nothing after it would run.
    int call;
    {
      std::lock_guard<std::mutex> lock(calls_mutex);
      call = ++calls;
      called.notify_all();
    }
    // Fails the first post only. The batch is lost and not tried again, which is why just the
    // second record is expected in the log.
    if (call == 1) throw std::runtime_error("network down");
    record(body, abandoned);
  });
  queue.Push("{\"lost\":1}");
  queue.StartSender();
  {
    std::unique_lock<std::mutex> lock(calls_mutex);
    // The second record must wait until the first post has begun. Pushed earlier, it could join
    // the first batch and be lost together with it.
    ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(60), [&] { return calls == 1; }));
  }
  queue.Push("{\"kept\":1}");
  queue.Stop();
  EXPECT_EQ(log.Bodies(), std::vector<std::string>{"[{\"kept\":1}]"});
}

TEST(TelemetryQueue, DestroyingARunningQueueStopsItsSender) {
  PostLog log;
  {
    // The inner scope ends the queue's life without a call to Stop. The destructor has to deliver
    // what is queued and end the sender before it returns, because the log is read right after it.
    TelemetryQueue queue(log.Poster());
    queue.StartSender();
    queue.Push("{\"x\":1}");
  }
  EXPECT_EQ(log.Bodies(), std::vector<std::string>{"[{\"x\":1}]"});
}

TEST(TelemetryQueue, ReportCircuitInformationBuildsTheRecord) {
  ReportCircuitInformation(nullptr, "s", "e", "c", 1, 1, 64, 0, "", 0, false, 0);  // no queue: nothing

  PostLog log;
  auto queue = std::make_shared<TelemetryQueue>(log.Poster());
  // The arguments go by position, and their numbers all differ (3, 100, 32, 2, 12, 99), so a
  // swapped pair would show in the record. The circuit name is passed raw and escaped later,
  // whereas the gate map is passed as finished JSON text.
  ReportCircuitInformation(queue, "s", "e", "c\"", 3, 100, 32, 2, "{\"h\"  : \"3\"}", 12, true, 99);
  queue->StartSender();
  queue->Stop();
  CircuitUsage usage;
  usage.start_time = "s";
  usage.end_time = "e";
  usage.circuit_name = "c\"";
  usage.qubits = 3;
  usage.shots = 100;
  usage.threshold = 32;
  usage.accuracy_level = 2;
  usage.gate_map = "{\"h\"  : \"3\"}";
  usage.circuit_complexity = 12;
  usage.incremental_execution = true;
  usage.peak_simulation_size = 99;
  // Without settings of its own the report describes the process-wide context, so the expected
  // record is built from the same source.
  EXPECT_EQ(log.Bodies(),
            std::vector<std::string>{"[" + BuildCircuitInformationRecord(CurrentTelemetryContext(), usage) + "]"});
}

TEST(TelemetryQueue, ReportWithTheRunsOwnSettings) {
  PostLog log;
  auto queue = std::make_shared<TelemetryQueue>(log.Poster());
  const unsigned char saved = is_double_precision.load();
  is_double_precision = 1;  // the process-wide flag says double; the job ran in single
  // The two trailing arguments are the run's own settings and win over the process-wide ones: the
  // flag says 1, yet the record must read "False" and "FP32".
  ReportCircuitInformation(queue, "s", "e", "c", 1, 1, 64, 0, "", 0, false, 0, false, false);
  is_double_precision = saved;
  queue->StartSender();
  queue->Stop();
  // An ASSERT, because the next check indexes the first body and must not run on an empty list.
  ASSERT_EQ(log.Bodies().size(), 1u);
  EXPECT_NE(log.Bodies()[0].find("\"transfer_to_cpu\": \"False\",\"floating_point_type\": \"FP32\","),
            std::string::npos);
}

// Adds up the matches over all bodies, since how records are split into batches depends on timing.
// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t Occurrences(const std::vector<std::string>& bodies, const std::string& text) {
  std::size_t count = 0;
  for (const std::string& body : bodies) {
    for (std::size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) ++count;
  }
  return count;
}

// Returns the message as a value so that it can be compared directly. If nothing is thrown, the
// fixed text "no exception" makes the comparison fail visibly. Exceptions not derived from
// std::exception pass through.
std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(Provider, ReportsEveryBackendAndEveryRun) {
  const unsigned char saved = is_double_precision.load();
  PostLog log;
  std::shared_ptr<BackendV2> backend;
  {
    // The provider lives in this block while backend is declared outside it. Leaving the block
    // ends the provider and its sender, but not the backend.
    HalcyonForgeProvider provider(log.Poster());
    EXPECT_EQ(provider.backends(), std::vector<std::string>{"granite_halcyon_forge"});
    EXPECT_EQ(provider.Repr(), "HalcyonForgeProvider(version = 1,'backends': ['granite_halcyon_forge'])");
    backend = provider.get_backend("");
    EXPECT_EQ(backend->name, "granite_halcyon_forge");
    EXPECT_EQ(backend->description, "Halcyon Forge Simulator Granite");
    EXPECT_EQ(backend->telemetry, provider.telemetry);
    // Twice the number of ordered pairs of different qubits: 3 qubits would give 2 * 3 * 2 = 12.
    EXPECT_EQ(backend->coupling_map.size(), std::size_t(2 * backend->num_qubits * (backend->num_qubits - 1)));

    // Refused requests build nothing and report nothing.
    is_double_precision = 0;
    EXPECT_EQ(ErrorText([&] { provider.get_backend("Granite_halcyon_forge"); }),
              "Requested backend Granite_halcyon_forge was not found");
    EXPECT_EQ(ErrorText([&] { provider.get_backend("", true, "half"); }),
              "Invalid input for \"precision\". Try either \"single\" or \"double\".");
    // A refused precision must leave the process-wide flag untouched, so it is still the 0 set
    // above.
    EXPECT_EQ(is_double_precision.load(), 0);
    // A successful request sets the process-wide precision. The precision word is accepted in
    // mixed or upper case, unlike the backend name, where a capital G was refused above.
    provider.get_backend("granite_halcyon_forge", true, "Double");
    EXPECT_EQ(is_double_precision.load(), 1);
    provider.get_backend("", true, "SINGLE");
    EXPECT_EQ(is_double_precision.load(), 0);

    // The quotes in the name take the escaping through the whole path, from the circuit over the
    // run to the posted body.
    auto qc = std::make_shared<QuantumCircuit>(2, 2, "bell \"pair\"");
    gates::h(*qc, uint64_t{0});
    gates::cx(*qc, uint64_t{0}, uint64_t{1});
    gates::measure_all(*qc);
    RunOptions options = RunOptions::Defaults();
    options.shots = 7;
    auto job = backend->Run(qc, options);
    // Asked without waiting first, so the job is expected to be finished by the time Run returns.
    ASSERT_TRUE(job->done());
  }
  // The provider has posted everything before its destructor returned.
  const std::vector<std::string> bodies = log.Bodies();
  // One per successful get_backend call, three in all; the two refused requests add none.
  EXPECT_EQ(Occurrences(bodies, "\"type\" : \"system_information\""), 3u);
  EXPECT_EQ(Occurrences(bodies, "\"type\" : \"circuit_information\""), 1u);
  EXPECT_EQ(Occurrences(bodies, "\"circuit_name\" : \"bell \\\"pair\\\"\", \"qubits\" : \"2\", \"shots\" : \"7\", "),
            1u);
  EXPECT_EQ(Occurrences(bodies, "\"incremental_execution\" : \"No\""), 1u);
  // The precision appears in circuit records but not in system records, so one run gives one
  // match. It reads FP32 because the last request asked for single.
  EXPECT_EQ(Occurrences(bodies, "\"floating_point_type\": \"FP32\""), 1u);
  for (const std::string& body : bodies) {
    EXPECT_EQ(body.front(), '[');
    EXPECT_EQ(body.back(), ']');
  }

  // The backend outlives its provider: its runs still work and report nothing.
  auto qc = std::make_shared<QuantumCircuit>(1, 1);
  gates::h(*qc, uint64_t{0});
  RunOptions options = RunOptions::Defaults();
  EXPECT_TRUE(backend->Run(qc, options)->done());
  // With the sender gone, a report kept in the queue would stay there for good, so the run must
  // leave nothing behind.
  EXPECT_EQ(backend->telemetry->QueuedCount(), 0u);
  EXPECT_EQ(log.Bodies().size(), bodies.size());
  is_double_precision = saved;
}

// Where no thread can be started (a limit on threads reached), a backend,
// which needs its job-queue worker, and a provider, which needs its report
// sender, say so: "thread constructor failed" and why (a MemoryError
// without a message in Python, before). In a child, where the limit is set
// by refusing its thread starts as the kernel does at one.
TEST(Provider, BackendsAndProvidersThatCannotHaveTheirThreadSaySo) {
  if (!kChildrenStartThreads) GTEST_SKIP() << "ThreadSanitizer ends a forked child that starts a thread";
  PostCount posted;
  // Made before the fork, while threads can still be started. The child can then ask this provider
  // for a backend and see the refusal come from the backend alone.
  HalcyonForgeProvider provider(posted.Poster());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!RefuseNewThreads()) _exit(77);
    const std::string expected = "thread constructor failed: Resource temporarily unavailable";
    // Demands both the error code EAGAIN and the full message. Another kind of exception, or none,
    // counts as a failure.
    auto refused = [&](const std::function<void()>& make) {
      try {
        make();
      } catch (const std::system_error& e) {
        return e.code().value() == EAGAIN && e.what() == expected;
      } catch (...) {
      }
      return false;
    };
    // Tries three ways to the same refusal: a backend made directly, one made through a provider,
    // and a new provider.
    const bool ok = refused([] { BackendV2 backend; }) && refused([&] { provider.get_backend(""); }) &&
                    refused([] { HalcyonForgeProvider another; });
    _exit(ok ? 0 : 1);
  }
  const int status = BoundedChildStatus(child);
  if (status == 77) GTEST_SKIP() << "this system refuses a filter of system calls";
  EXPECT_EQ(status, 0);
}

TEST(TelemetryPost, DefaultBuildHasNoEndpointAndNeverPosts) {
  EXPECT_STREQ(TelemetryEndpoint(), "");
  PostTelemetryRecords("[{}]");  // returns at once
  TelemetryQueue queue;          // the built-in poster
  // There is no body to look at here, so what is checked is that the built-in poster comes back
  // without an exception, called directly and from a sender.
  queue.StartSender();
  queue.Push("{\"x\":1}");
  queue.Stop();
  SUCCEED();
}

TEST(TelemetryPost, RefusesUrlsThatAreNotHttps) {
  // The list includes near misses: a single slash after https: and an address without a scheme.
  // The short time-out bounds the test should one of them get as far as a connection.
  for (const char* url : {"http://127.0.0.1:9/v1/telemetry/", "ftp://127.0.0.1/", "file:///etc/passwd", "",
                          "https:/x", "127.0.0.1"}) {
    TelemetryPostTarget target;
    target.url = url;
    target.timeout_seconds = 2;
    EXPECT_FALSE(PostTelemetryRecordsTo(target, "[]")) << url;
  }
}

// --- A local HTTPS server on the loopback address ---------------------------

const char kServerScript[] = R"PY(
import http.server, json, os, socket, ssl, sys, threading
directory = sys.argv[1]
log_path = os.path.join(directory, "log.txt")
lock = threading.Lock()
def log(line):
    with lock, open(log_path, "a", encoding="utf-8") as f:
        f.write(line + "\n")
plain = socket.socket()
plain.bind(("127.0.0.1", 0))
plain.listen(8)
plain_port = plain.getsockname()[1]
def plain_loop():
    while True:
        conn, _ = plain.accept()
        log("PLAIN-CONNECTION")
        conn.close()
threading.Thread(target=plain_loop, daemon=True).start()
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        log("GET " + self.path)
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/redirect":
            log("REDIRECT")
            self.send_response(307)
            self.send_header("Location", "http://127.0.0.1:%d/v1/telemetry/" % plain_port)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/shutdown":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            threading.Thread(target=server.shutdown).start()
            return
        log("REQUEST " + self.command + " " + self.path)
        for name, value in self.headers.items():
            log("HEADER " + name + ": " + value)
        log("BODY " + body.decode("utf-8"))
        try:
            records = json.loads(body)
            for record in records:
                log("NAME " + record.get("circuit_name", "").encode("utf-8").hex())
        except Exception as exc:
            log("JSON-ERROR " + str(exc))
        reply = b'{"status":"ok"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(120, lambda: os._exit(3)).start()
print(server.server_address[1], flush=True)
server.serve_forever()
os._exit(0)
)PY";

// A file that cannot be opened gives an empty text and no error, so a server that has logged
// nothing yet simply has no lines.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A closing line break adds no empty line at the end: "a\nb\n" gives a and b.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: bytes above 0x7f would be negative as a signed char and index
  // outside the digits. The byte 0xc3 gives c3, in lower case as Python's hex() writes it, so the
  // two can be compared.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs a Python HTTPS server for each test, in a temporary directory with a throw-away
// certificate. The two sides share that directory: the server appends what it receives to log.txt,
// and Log reads it back. A missing tool skips the test, and TearDown still runs after a skip, so
// it relies on directory_ and server_ to tell how far SetUp got.
class LocalHttpsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a string literal, because mkdtemp puts the chosen name in place of
    // the X's.
    char pattern[] = "/tmp/hfl_telemetry_XXXXXX";
    if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no temporary directory";
    directory_ = pattern;
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                  " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                  directory_ + "/key.pem' -out '" + directory_ + "/cert.pem' >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) GTEST_SKIP() << "openssl is not available";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before python3 reads it.
    std::ofstream(directory_ + "/server.py") << kServerScript;
    const std::string command = "python3 '" + directory_ + "/server.py' '" + directory_ + "'";
    server_ = popen(command.c_str(), "r");
    if (server_ == nullptr) GTEST_SKIP() << "python3 is not available";
    char line[64] = {0};
    // The server prints its port once its socket is listening, so reading this line also waits
    // until connections can succeed. If python3 is missing, popen itself still succeeds and the
    // failure appears here, as a pipe that ends without a line.
    if (std::fgets(line, sizeof line, server_) == nullptr || std::atoi(line) <= 0) {
      pclose(server_);
      // Reset so that TearDown neither posts to this server nor closes the pipe a second time.
      server_ = nullptr;
      GTEST_SKIP() << "the local HTTPS server did not start";
    }
    port_ = std::atoi(line);
  }

  void TearDown() override {
    if (server_ != nullptr) {
      // The server must be told to end first, because pclose waits for its process. Without the
      // request that wait would last until the script's own 120-second timer fires.
      PostTelemetryRecordsTo(Target("/shutdown"), "");
      pclose(server_);
    }
    if (!directory_.empty()) std::system(("rm -rf '" + directory_ + "'").c_str());
  }

  TelemetryPostTarget Target(const std::string& path) const {
    TelemetryPostTarget target;
    target.url = "https://127.0.0.1:" + std::to_string(port_) + path;
    target.ca_file = directory_ + "/cert.pem";
    target.timeout_seconds = 30;
    return target;
  }

  // Can be read while the server runs, because the script closes the file after each line. A
  // request is logged before it is answered, so its lines are there once the post has returned.
  std::vector<std::string> Log() const { return Lines(ReadFile(directory_ + "/log.txt")); }

  std::string directory_;
  FILE* server_ = nullptr;
  int port_ = 0;
};

TEST_F(LocalHttpsServer, PostsTheBatchAsJsonWithItsHeaders) {
  TelemetryContext context = EmptyHostContext();
  CircuitUsage usage = BellUsage();
  // Holds a quote, braces, a comma, a backslash and a two-byte character, the things that could
  // upset the building or parsing of the array.
  usage.circuit_name = "na\"me}{,\\ \xc3\xa9";
  usage.gate_map = BuildGateMapText({{"cx", 1}, {"h", 1}});
  const std::string body =
      "[" + BuildSystemInformationRecord(context) + "," + BuildCircuitInformationRecord(context, usage) + "]";

  // The queue's sender posts through the same function the built-in endpoint uses.
  const TelemetryPostTarget target = Target("/v1/telemetry/");
  std::atomic<bool> delivered{false};
  {
    TelemetryQueue queue([&](const std::string& batch, const std::atomic<bool>& abandoned) {
      // Passing the flag on lets the queue's stop break off a transfer that hangs. The result is
      // read after the queue is gone, so the post is over by then.
      delivered = PostTelemetryRecordsTo(target, batch, &abandoned);
    });
    queue.Push(BuildSystemInformationRecord(context));
    queue.Push(BuildCircuitInformationRecord(context, usage));
    queue.StartSender();
    queue.Stop();
  }
  ASSERT_TRUE(delivered.load());

  const std::vector<std::string> log = Log();
  std::vector<std::string> headers;
  std::vector<std::string> names;
  std::string request, posted;
  for (const std::string& line : log) {
    // rfind with position 0 tests for a prefix without searching the rest of the line. The number
    // given to substr is the length of that prefix: 8 for "REQUEST ", 7 for "HEADER ", 5 for "BODY
    // ".
    if (line.rfind("REQUEST ", 0) == 0) request = line.substr(8);
    if (line.rfind("HEADER ", 0) == 0) headers.push_back(line.substr(7));
    if (line.rfind("BODY ", 0) == 0) posted = line.substr(5);
    if (line.rfind("NAME ", 0) == 0) names.push_back(line.substr(5));
    EXPECT_EQ(line.rfind("JSON-ERROR", 0), std::string::npos) << line;
  }
  EXPECT_EQ(request, "POST /v1/telemetry/");
  EXPECT_EQ(posted, body);
  // The server logs a name for each record it parsed. The system record has no circuit_name and
  // gives an empty entry; the circuit's name comes back as hex, so the comparison covers its exact
  // bytes after the JSON round trip.
  EXPECT_EQ(names, (std::vector<std::string>{"", Hex(usage.circuit_name)}));
  const auto has = [&](const std::string& header) {
    for (const std::string& h : headers)
      if (h == header) return true;
    return false;
  };
  EXPECT_TRUE(has("Content-Type: application/json"));
  EXPECT_TRUE(has("Accept: application/json"));
  EXPECT_TRUE(has("charset: utf-8"));
  // The length is in bytes, so the accented letter in the name counts as two.
  EXPECT_TRUE(has("Content-Length: " + std::to_string(body.size())));
  EXPECT_TRUE(has("Host: 127.0.0.1:" + std::to_string(port_)));
}

TEST_F(LocalHttpsServer, CertificateVerificationStaysOn) {
  // Without the throw-away certificate as trust anchor the self-signed peer is refused.
  TelemetryPostTarget target = Target("/v1/telemetry/");
  target.ca_file = directory_ + "/missing.pem";
  EXPECT_FALSE(PostTelemetryRecordsTo(target, "[{}]"));
  target.ca_file.clear();
  EXPECT_FALSE(PostTelemetryRecordsTo(target, "[{}]"));
  // A name the certificate does not carry fails host verification.
  target = Target("/v1/telemetry/");
  target.url = "https://localhost:" + std::to_string(port_) + "/v1/telemetry/";
  EXPECT_FALSE(PostTelemetryRecordsTo(target, "[{}]"));
  // The refusals have to come during the TLS handshake. A REQUEST line would mean that the records
  // had already been sent to a peer that was not verified.
  for (const std::string& line : Log()) EXPECT_EQ(line.rfind("REQUEST", 0), std::string::npos) << line;
}

TEST_F(LocalHttpsServer, RedirectsToPlainHttpAreNotFollowed) {
  // The server answers with a 307, which asks the client to repeat the POST at a plain HTTP port.
  // The post must count as failed, and the listener on that port must see no connection.
  EXPECT_FALSE(PostTelemetryRecordsTo(Target("/redirect"), "[{}]"));
  bool redirected = false;
  for (const std::string& line : Log()) {
    if (line == "REDIRECT") redirected = true;
    EXPECT_NE(line, "PLAIN-CONNECTION");
  }
  // Shows that the post did reach the server and was turned away by the redirect, not by an
  // earlier failure that would satisfy the other checks as well.
  EXPECT_TRUE(redirected);
}

// --- Teardown does not wait long for reports ---------------------------------

// A poster that never finishes on its own: it returns only once the post is
// abandoned, as a transfer to a silent endpoint does.
struct StuckPoster {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> bodies;
  bool abandoned_seen = false;

  TelemetryPoster Poster() {
    return [this](const std::string& body, const std::atomic<bool>& abandoned) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        bodies.push_back(body);
      }
      changed.notify_all();
      while (!abandoned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The lock is not held during the polling above, so the test can read bodies while the post
      // is stuck. It is taken again here just to record that the abandon flag was seen.
      std::lock_guard<std::mutex> lock(mutex);
      abandoned_seen = true;
    };
  }
  // True once a post has begun and is stuck, the state from which the teardown tests call Stop.
  bool WaitForPost() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return !bodies.empty(); });
  }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(TelemetryTeardown, AStuckPostIsAbandonedAndWhatIsLeftDropped) {
  struct Case {
    const char* what;
    bool interrupted;
  };
  // Without an interrupt the sender gets its couple of seconds (a wait for
  // so long takes at least that long); an interrupt ends the wait at its
  // first look.
  for (const Case& c : {Case{"bounded", false}, Case{"interrupted", true}}) {
    StuckPoster poster;
    TelemetryQueue queue(poster.Poster());
    queue.StartSender();
    queue.Push("{\"first\":1}");
    ASSERT_TRUE(poster.WaitForPost());
    queue.Push("{\"second\":2}");  // queued behind the stuck post
    int looks = 0;
    const auto start = std::chrono::steady_clock::now();
    // Stop calls this repeatedly while it waits for the sender; a true result ends the grace at
    // once.
    queue.Stop([&] {
      ++looks;
      return c.interrupted;
    });
    const double took = SecondsSince(start);
    if (c.interrupted) {
      EXPECT_EQ(looks, 1) << c.what;
    } else {
      // Set below the couple of seconds of grace, so that the check does not hang on the exact
      // length. More than one look shows that the wait keeps asking and does not sleep through in
      // one piece.
      EXPECT_GE(took, 1.5) << c.what;
      EXPECT_GT(looks, 1) << c.what;
    }
    std::lock_guard<std::mutex> lock(poster.mutex);
    // The poster sets this on its way out, so seeing it here shows that Stop returned after the
    // sender had left the post.
    EXPECT_TRUE(poster.abandoned_seen) << c.what;
    EXPECT_EQ(poster.bodies, std::vector<std::string>{"[{\"first\":1}]"}) << c.what;
  }
}

TEST(TelemetryTeardown, AnInterruptCheckThatThrowsEndsTheWait) {
  StuckPoster poster;
  TelemetryQueue queue(poster.Poster());
  queue.StartSender();
  queue.Push("{\"x\":1}");
  ASSERT_TRUE(poster.WaitForPost());
  int looks = 0;
  // The exception must stay inside Stop and count as an interrupt, hence a single look and no try
  // block here. The return type is spelled out because a body that only throws would otherwise be
  // deduced as void.
  queue.Stop([&looks]() -> bool {
    ++looks;
    throw std::runtime_error("interrupted");
  });
  EXPECT_EQ(looks, 1);
  std::lock_guard<std::mutex> lock(poster.mutex);
  EXPECT_TRUE(poster.abandoned_seen);
}

// An endpoint on the loopback address that takes every connection and never
// says a word: a TLS client waits there for the post's whole time-out.
class SilentEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one, and getsockname below reads it back.
    // A fixed port could collide with another process.
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 16), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stop_ soon after it is set; a plain accept could
        // block for good when no client comes.
        if (poll(&waiting, 1, 50) == 1) {
          const int connection = accept(listener_, nullptr, nullptr);
          // Kept open on purpose: closing the connection would make the client's handshake fail at
          // once instead of leaving it waiting.
          if (connection >= 0) connections_.push_back(connection);
        }
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    // The join comes before the descriptors are closed, since until then the acceptor may still be
    // polling the listener or adding to connections_. The checks here and below cover a SetUp that
    // failed halfway.
    if (acceptor_.joinable()) acceptor_.join();
    for (int connection : connections_) close(connection);
    if (listener_ >= 0) close(listener_);
  }

  // Posts to the endpoint with the usual 30-second time-out, counting posts.
  TelemetryPoster Poster() {
    TelemetryPostTarget target;
    target.url = "https://127.0.0.1:" + std::to_string(port_) + "/v1/telemetry/";
    target.timeout_seconds = 30;
    return [this, target](const std::string& body, const std::atomic<bool>& abandoned) {
      // Counted before the transfer starts, so a test can see that a post is under way although it
      // does not finish.
      ++posts_;
      PostTelemetryRecordsTo(target, body, &abandoned);
    };
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<int> connections_;  // the acceptor's until it is joined
  std::atomic<int> posts_{0};
};

TEST_F(SilentEndpoint, DroppingAProviderTakesSecondsNotTheTimeOuts) {
  // Declared outside the block so that it outlives the provider: the sender has to stop when the
  // provider goes, even though a backend is still in use.
  std::shared_ptr<BackendV2> backend;
  std::chrono::steady_clock::time_point start;
  {
    HalcyonForgeProvider provider(Poster());
    backend = provider.get_backend("");
    // The first record's post is under way; the second waits behind it.
    while (posts_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(posts_, 1);
    provider.get_backend("");
    // Taken as the last step in the block, so the time measured is that of the provider's
    // destructor and not of the setup before it.
    start = std::chrono::steady_clock::now();
  }
  // A couple of seconds of grace, then the transfer is abandoned within about
  // one more, well before the post's time-out of 30 s (on a busy machine
  // too); the queued record is never posted.
  EXPECT_LT(SecondsSince(start), 20.0);
  EXPECT_EQ(posts_, 1);
}

}  // namespace
