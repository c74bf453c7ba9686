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
  EXPECT_EQ(a.get(), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(b.get(), HashOutcome::of_digest(kAbc));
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

TEST_F(HashWithDeadline, ZeroBudgetAnswersAtOnceAndTheJobRunsOn) {
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 0ms), HashOutcome::deadline_exceeded());
  gate->wait_for_arrivals(1);  // the job is reading
  gate->open();
  threads.join_all();
  // The job ended and removed its entry: the next call starts a new one.
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 1h), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(threads.names().size(), 2u);
}

TEST_F(HashWithDeadline, ALaterCallerJoinsTheJobATimedOutCallerLeft) {
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 0ms), HashOutcome::deadline_exceeded());
  // The joiner's budget is unbounded: the deadline saturates instead of overflowing.
  auto joiner = std::async(std::launch::async,
                           [&] { return hashes.hash_with_deadline(kPath, std::chrono::steady_clock::duration::max()); });
  clock.wait_for_monotonic_readers(2);  // this thread and the joiner
  gate->open();
  EXPECT_EQ(joiner.get(), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(threads.names().size(), 1u);
}

TEST_F(HashWithDeadline, ThreadThatCannotStartIsAnIoErrorAndLeavesNoEntry) {
  threads.fail_start(1, os::make_os_error(8, "Not enough memory resources are available"));
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 1h), HashOutcome::io_error());
  gate->open();
  EXPECT_EQ(hashes.hash_with_deadline(kPath, 1h), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(threads.start_calls(), 2u);
}

// Jobs for files the callers hold: the digest is of the held file, shared only by holders of
// the same file.
class HeldHashWithDeadline : public HashWithDeadline {
 protected:
  std::shared_ptr<os::ReadableFile> hold() { return files.open_read(kPath, os::Share::read).value(); }
  // The digest `text` would have.
  std::string digest_of(std::string text) {
    files.add_file("/scratch/digest", std::move(text));
    return sha256_file(files, "/scratch/digest").value();
  }
};

TEST_F(HeldHashWithDeadline, OnlyHoldersOfTheSameFileShareAJob) {
  const auto abd = digest_of("abd");
  auto first = hold();
  EXPECT_EQ(hashes.hash_with_deadline(first, 0ms), HashOutcome::deadline_exceeded());
  // The path now names another file; the first file's job still runs at the gate.
  files.repoint(kPath, "abd");
  auto second = hold();
  auto third = hold();
  auto b = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(second, 1h); });
  auto c = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(third, 1h); });
  clock.wait_for_monotonic_readers(3);  // this thread, b and c: each has found or made its job
  gate->open();
  EXPECT_EQ(b.get(), HashOutcome::of_digest(abd));
  EXPECT_EQ(c.get(), HashOutcome::of_digest(abd));
  EXPECT_EQ(threads.names().size(), 2u) << "the first file's job and one job for the second";
}

TEST_F(HeldHashWithDeadline, AFileWhoseIdentityCannotBeReadSharesNothing) {
  files.fail(FakeFiles::Op::identity, kPath, fakes::read_fault());
  auto first = hold();
  auto second = hold();
  auto a = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(first, 1h); });
  auto b = std::async(std::launch::async, [&] { return hashes.hash_with_deadline(second, 1h); });
  clock.wait_for_monotonic_readers(2);
  gate->open();
  EXPECT_EQ(a.get(), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(b.get(), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(threads.names().size(), 2u);
}

TEST_F(HeldHashWithDeadline, AnAbandonedJobKeepsTheFileOpenUntilItEnds) {
  auto held = hold();
  EXPECT_EQ(hashes.hash_with_deadline(held, 0ms), HashOutcome::deadline_exceeded());
  held.reset();  // the caller has gone; its handle lives on in the job
  gate->wait_for_arrivals(1);
  EXPECT_EQ(files.probe_exclusive(kPath).value(), os::ExclusiveOpen::held_elsewhere);
  gate->open();
  threads.join_all();
  EXPECT_EQ(files.probe_exclusive(kPath).value(), os::ExclusiveOpen::opened) << "closed when the job ended";
  // The job left the table: a new holder of the same file starts a new one.
  EXPECT_EQ(hashes.hash_with_deadline(hold(), 1h), HashOutcome::of_digest(kAbc));
  EXPECT_EQ(threads.names().size(), 2u);
}

TEST(HashWithDeadlineFailures, ReadAndOpenFailuresAreIoErrors) {
  FakeFiles files;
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
