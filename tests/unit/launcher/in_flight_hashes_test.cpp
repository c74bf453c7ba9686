#include "launcher/in_flight_hashes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_threads.h"
#include "launcher/file_digest.h"
#include "os/error.h"
#include "support/bounded_wait.h"

namespace velaxis::launcher {
namespace {

using namespace std::chrono_literals;
using fakes::FakeFiles;
using fakes::FakeThreads;
using Kind = HashOutcome::Kind;

constexpr char kPath[] = "/d/core.exe";
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A core whose reads wait for the test, so that a job is provably still running.
// Member order matters: the threads are joined (destroyed first) before the files go.
class HashWithDeadline : public ::testing::Test {
 protected:
  HashWithDeadline() {
    files.set_path_syntax(os::PathSyntax::posix);
    files.add_file(kPath, "abc");
    gate = files.block_reads(kPath);
  }

  FakeFiles files;
  std::shared_ptr<fakes::Gate> gate;
  fakes::FakeClock clock;
  FakeThreads threads;
  InFlightHashes hashes{files, threads, clock};
};

TEST_F(HashWithDeadline, SimultaneousCallsShareOneThreadAndDigest) {
  auto a = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(kPath, 1h); });
  auto b = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(kPath, 1h); });
  // Each caller reads the clock only once it has found or made the job; the job cannot end
  // while its read is held at the gate.
  clock.wait_for_monotonic_readers(2);
  gate->open();
  EXPECT_EQ(test::get_within(a, "the first hash"), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(test::get_within(b, "the second hash"), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(threads.names(), std::vector<std::string>{"w4b-hash"});
}

TEST_F(HashWithDeadline, DifferentPathTextsAreDifferentJobs) {
  files.add_file("/d/other.exe", "abc");
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 0ms).kind, Kind::deadline_exceeded);
  // Same file in another spelling would be another job too; the table never folds paths.
  EXPECT_EQ(hashes.hash_with_deadline("/d/other.exe", 1h), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(threads.names().size(), 2u);
  gate->open();
}

// The budget is the clock's time: a caller waits as long as the clock stands still short of it,
// however long that is, and gives up as soon as the clock reaches it.
TEST_F(HashWithDeadline, TheBudgetRunsOnTheInjectedClock) {
  auto in_time = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(kPath, 1h); });
  clock.wait_for_waiters(1);
  clock.advance(1h - 1ms);
  gate->open();
  EXPECT_EQ(test::get_within(in_time, "the hash in time"), HashOutcome::of_digest(kAbc));

  auto stalled = files.block_reads(kPath);
  auto too_late = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(kPath, 1h); });
  clock.wait_for_waiters(1);
  clock.advance(1h);
  const bool ended = too_late.wait_for(10s) == std::future_status::ready;
  stalled->open();  // so that a wait that missed its deadline ends all the same
  EXPECT_TRUE(ended) << "the wait did not follow the clock";
  EXPECT_EQ(test::get_within(too_late, "the hash too late"), HashOutcome::deadline_exceeded());
}

// A caller that gives up while its job is provably in the middle of a read.
TEST_F(HashWithDeadline, AJobAbandonedMidReadStopsAndLetsTheFileGo) {
  files.add_file(kPath, std::string(3 * kHashChunkSize, 'x'));
  auto caller = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(kPath, 50ms); });
  gate->wait_for_arrivals(1);  // the job is reading, holding the file
  clock.wait_for_waiters(1);   // and the caller waits for it
  clock.advance(50ms);
  EXPECT_EQ(test::get_within(caller, "the caller's hash"), HashOutcome::deadline_exceeded());
  EXPECT_EQ(files.probe_exclusive(kPath).value(), os::ExclusiveOpen::held_elsewhere);
  gate->open();
  threads.join_all();
  EXPECT_EQ(files.calls(FakeFiles::Op::read), 1u) << "nobody waits: the read in flight is the last";
  EXPECT_EQ(files.probe_exclusive(kPath).value(), os::ExclusiveOpen::opened) << "the hold ended with the job";
}

TEST_F(HashWithDeadline, ACallerAfterTheOnlyCallerGaveUpStartsAfresh) {
  auto caller = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(kPath, 50ms); });
  gate->wait_for_arrivals(1);  // the job is stuck at the gate
  clock.wait_for_waiters(1);
  clock.advance(50ms);
  EXPECT_EQ(test::get_within(caller, "the caller's hash"), HashOutcome::deadline_exceeded());
  // The abandoned job is out of the table: the later caller neither joins it nor waits on it.
  auto later = std::async(std::launch::async,
                          [&] { return hashes.hash_with_deadline(kPath, std::chrono::steady_clock::duration::max()); });
  gate->wait_for_arrivals(2);
  gate->open();
  EXPECT_EQ(test::get_within(later, "the later hash"), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(threads.names().size(), 2u);
}

TEST_F(HashWithDeadline, AJobRunsOnWhileOneOfItsCallersStillWaits) {
  auto patient = std::async(std::launch::async, [&] { return hashes.hold_and_hash(kPath, 1h); });
  clock.wait_for_monotonic_readers(1);  // the patient caller has made the job
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 0ms), HashOutcome::deadline_exceeded());
  gate->open();
  const auto result = test::get_within(patient, "the patient hash");
  EXPECT_EQ(result.outcome, HashOutcome::of_digest(kAbc));
  EXPECT_NE(result.held, nullptr);
  EXPECT_EQ(threads.names().size(), 1u);
}

TEST_F(HashWithDeadline, AnOpenThatStallsCostsTheCallerOnlyItsBudget) {
  auto open_gate = files.block_opens(kPath);
  // The open itself runs on the job's thread: the caller's own thread never waits on it.
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 0ms), HashOutcome::deadline_exceeded());
  open_gate->wait_for_arrivals(1);
  // ... and the stuck open holds nothing later callers wait for.
  auto later = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(kPath, 1h); });
  open_gate->wait_for_arrivals(2);
  open_gate->open();
  gate->open();
  EXPECT_EQ(test::get_within(later, "the later hash"), HashOutcome::of_digest(kAbc));
  threads.join_all();
  EXPECT_EQ(files.probe_exclusive(kPath).value(), os::ExclusiveOpen::opened) << "the late open let its file go";
}

TEST_F(HashWithDeadline, ThreadThatCannotStartIsAnIoErrorAndLeavesNoEntry) {
  threads.fail_start(1, os::make_os_error(8, "Not enough memory resources are available"));
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 1h), HashOutcome::io_error());
  gate->open();
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 1h), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(threads.start_calls(), 2u);
}

TEST_F(HashWithDeadline, CallersOfOneJobShareOneHoldOfTheHashedFile) {
  auto a = std::async(std::launch::async, [&] { return hashes.hold_and_hash(kPath, 1h); });
  auto b = std::async(std::launch::async, [&] { return hashes.hold_and_hash(kPath, 1h); });
  clock.wait_for_monotonic_readers(2);
  gate->open();
  auto first = test::get_within(a, "the first hash");
  auto second = test::get_within(b, "the second hash");
  ASSERT_NE(first.held, nullptr);
  EXPECT_EQ(first.held, second.held) << "the digest is of the one handle both will start from";
  EXPECT_EQ(files.probe_exclusive(kPath).value(), os::ExclusiveOpen::held_elsewhere);
  first.held.reset();
  EXPECT_EQ(files.probe_exclusive(kPath).value(), os::ExclusiveOpen::held_elsewhere);
  second.held.reset();
  threads.join_all();
  EXPECT_EQ(files.probe_exclusive(kPath).value(), os::ExclusiveOpen::opened);
}

// Two volumes may report one serial number (under Wine every mount but a drive's root says 0):
// two different files then have one identity, and must still never share a digest.
TEST_F(HashWithDeadline, TwoFilesWithOneIdentityNeverShareADigest) {
  constexpr char kOther[] = "/e/core.exe";
  files.add_file(kOther, "abd");
  const os::FileIdentity same{0, 0, 2};
  files.set_identity(kPath, same);
  files.set_identity(kOther, same);
  auto genuine = std::async(std::launch::async, [&] { return hashes.hold_and_hash(kPath, 1h); });
  gate->wait_for_arrivals(1);  // the genuine core's job is reading
  const auto other = hashes.hold_and_hash(kOther, 1h);
  gate->open();
  EXPECT_EQ(test::get_within(genuine, "the genuine hash").outcome, HashOutcome::of_digest(kAbc));
  ASSERT_EQ(other.outcome.kind, Kind::digest);
  EXPECT_NE(other.outcome.digest, kAbc);
  EXPECT_EQ(other.held->file().final_path().value(), kOther);
  EXPECT_EQ(threads.names().size(), 2u);
}

TEST_F(HashWithDeadline, AFileAboveTheSizeBoundIsRefusedUnread) {
  files.add_file("/d/huge.exe", std::string(64, 'x'));
  files.report_size("/d/huge.exe", kMaxCoreFileSize + 1);
  files.add_file("/d/largest.exe", "abc");
  files.report_size("/d/largest.exe", kMaxCoreFileSize);
  EXPECT_EQ(hashes.hash_with_deadline("/d/largest.exe", 1h), HashOutcome::of_digest(kAbc));
  const auto reads = files.calls(FakeFiles::Op::read);
  EXPECT_EQ(hashes.hash_with_deadline("/d/huge.exe", 1h), HashOutcome::io_error());
  EXPECT_EQ(files.calls(FakeFiles::Op::read), reads);
}

TEST_F(HashWithDeadline, ARefusedPathOpensNothing) {
  files.set_path_syntax(os::PathSyntax::windows);
  for (const char* path : {R"(\\.\pipe\attack)", R"(\\host\share\core.exe)", R"(C:\d\..\core.exe)", "core.exe"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hashes.hash_with_deadline(path, 1h), HashOutcome::io_error());
  }
  EXPECT_EQ(files.opened(), std::vector<std::string>{});
  gate->open();
}

TEST(HashWithDeadlineFailures, ReadAndOpenFailuresAreIoErrors) {
  FakeFiles files;
  files.set_path_syntax(os::PathSyntax::posix);
  files.add_file(kPath, std::string(200'000, 'x'));
  files.fail_reads_after(kPath, 70'000, fakes::read_fault());
  fakes::FakeClock clock;
  FakeThreads threads;
  InFlightHashes hashes{files, threads, clock};
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 1h), HashOutcome::io_error());
  EXPECT_EQ(hashes.hash_with_deadline("/d/missing.exe", 1h), HashOutcome::io_error());
}

// With the real clock: the wait itself ends at the deadline while the job stays blocked.
TEST(HashWithDeadlineRealClock, WaitEndsAtTheBudget) {
  FakeFiles files;
  files.set_path_syntax(os::PathSyntax::posix);
  files.add_file(kPath, "abc");
  auto gate = files.block_reads(kPath);
  FakeThreads threads;
  InFlightHashes hashes{files, threads, os::system_clock()};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 30ms), HashOutcome::deadline_exceeded());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  gate->open();
  threads.join_all();
}

TEST(HashOutcomeText, Words) {
  EXPECT_EQ(to_string(Kind::digest), "digest");
  EXPECT_EQ(to_string(Kind::io_error), "ioError");
  EXPECT_EQ(to_string(Kind::deadline_exceeded), "deadlineExceeded");
}

}  // namespace
}  // namespace velaxis::launcher
