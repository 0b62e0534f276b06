// The store under pressure: many writers at once, commits killed half-way,
// the persistent copy loaded at boot, a store that grows, and a write that
// cannot be done.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/store/nvram.h"
#include "platform/store/nvram_internal.h"
#include "platform/backend/sandbox.h"
#include "tests/nvram/nvram_test_util.h"

namespace {

using Durability = NvramTest;

// Gives the exit code, or 128 plus the signal number for a killed child as shells do: SIGKILL, 9,
// gives 137. A killed child therefore can't look like success, and -1 means that the wait itself
// failed.
int wait_status(pid_t pid)
{
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST_F(Durability, ManyWritersAtOnceLoseNothing)
{
    constexpr int writers = 32, keys = 200;
    ASSERT_EQ(nvram_set("opened_before_fork", "1"), 0); // children must not reuse this handle
    // The pipe carries no data. A read on it returns when the last write end is closed, so each
    // child closes its own copy and then waits for the parent to close the final one.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)::read(gate[0], &c, 1); // all start together when the gate closes
            // A child reports through its exit code, since a failed check inside it would not
            // reach the parent's test result.
            for (int k = 0; k < keys; ++k)
                if (nvram_set("w" + std::to_string(w) + "_k" + std::to_string(k), std::to_string(w * 1000 + k)) != 0)
                    ::_exit(1);
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // All children must have ended before the pairs are read, or the count would be taken while
    // writers are still at work.
    for (pid_t pid : pids)
        EXPECT_EQ(wait_status(pid), 0);

    auto pairs = nvram_getall_pairs();
    // 32 writers with 200 keys each make 6400 settings, plus the one set before the fork: 6401.
    EXPECT_EQ(pairs.size(), static_cast<std::size_t>(writers * keys + 1));
    // Mismatches are counted, so a broken store gives one failure and not thousands. Each value is
    // unique: writer 3, key 7 holds 3007.
    int wrong = 0;
    for (int w = 0; w < writers; ++w)
        for (int k = 0; k < keys; ++k)
            wrong += nvram_safe_get("w" + std::to_string(w) + "_k" + std::to_string(k)) !=
                     std::to_string(w * 1000 + k);
    EXPECT_EQ(wrong, 0);
}

TEST_F(Durability, BootLoadsTheCommittedSettings)
{
    ASSERT_EQ(nvram_set("lan_ipaddr", "10.1.1.1"), 0);
    ASSERT_EQ(nvram_set("empty", ""), 0);
    ASSERT_EQ(nvram_commit(), 0);
    ASSERT_EQ(nvram_set("lan_ipaddr", "10.2.2.2"), 0); // not committed

    EXPECT_EQ(boot_from_copy(path(nvram_flash_path)), (NvramPairs{{"empty", ""}, {"lan_ipaddr", "10.1.1.1"}}));
    // The working copy, while it exists, is what counts.
    EXPECT_EQ(nvram_safe_get("lan_ipaddr"), "10.2.2.2");
}

TEST_F(Durability, DamagedFlashCopyStartsEmptyWithAMessage)
{
    put(nvram_flash_path, std::string(8192, 'Z'));
    // The reset drops the state the process already holds, so the next access has to load the
    // damaged copy.
    platform_reset();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(nvram_getall_pairs().empty());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot load the saved settings"), std::string::npos) << err;
    // After the failed load the store must still be usable, and a commit must replace the damaged
    // copy with a good one.
    EXPECT_EQ(nvram_set("k", "v"), 0);
    EXPECT_EQ(nvram_commit(), 0);
    EXPECT_EQ(boot_from_copy(path(nvram_flash_path)), (NvramPairs{{"k", "v"}}));
}

TEST_F(Durability, AsyncCommitHoldsTheLockUntilDone)
{
    ASSERT_EQ(nvram_set("http_username", "admin"), 0);
    ASSERT_EQ(nvram_async_commit(), 0);
    // The background commit owns the commit lock from before the call
    // returned until the copy is in place.
    int fd = ::open(path(nvram_commit_lock_path).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // This blocks until the background commit lets go of the lock, so the copy can be read right
    // after it without sleeping or polling.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ::close(fd);
    EXPECT_EQ(boot_from_copy(path(nvram_flash_path)), (NvramPairs{{"http_username", "admin"}}));
}

// The keys run from key1000 to key1999, all with four digits, so they are already in the sorted
// order in which the copy is read back. The letter repeats after 26 generations, but the number at
// the end keeps generation 0 and 26 apart.
NvramPairs generation(int g)
{
    NvramPairs p;
    for (int i = 0; i < 1000; ++i)
        p.emplace_back("key" + std::to_string(1000 + i),
                       std::string(2000, static_cast<char>('a' + g % 26)) + std::to_string(g));
    return p;
}

TEST_F(Durability, KilledCommitLeavesOldOrNewNeverBroken)
{
    const std::string flash = path(nvram_flash_path);
    ASSERT_EQ(nvram_set_many(generation(0)), 0);
    ASSERT_EQ(nvram_commit(), 0);
    NvramPairs old = boot_from_copy(flash);
    ASSERT_EQ(old, generation(0));

    // A failed fork returns -1 to the caller, which the checks on the pid catch.
    auto run_commit_child = [] {
        pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(nvram_commit() == 0 ? 0 : 1);
        return pid;
    };
    // How long a commit in a child takes from fork to exit, to spread the
    // kills over all of it.
    auto t0 = std::chrono::steady_clock::now();
    // This probe commits generation 0 once more, so the copy still equals old when the rounds
    // begin.
    pid_t probe = run_commit_child();
    ASSERT_GT(probe, 0);
    ASSERT_EQ(wait_status(probe), 0);
    auto span = std::chrono::steady_clock::now() - t0;

    unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long long> pick(0, std::chrono::duration_cast<std::chrono::nanoseconds>(span).count());
    int finished = 0, interrupted = 0;
    for (int round = 1; round <= 30; ++round) {
        NvramPairs next = generation(round);
        ASSERT_EQ(nvram_set_many(next), 0);
        auto delay = std::chrono::nanoseconds(pick(rng));
        pid_t pid = run_commit_child();
        ASSERT_GT(pid, 0);
        auto until = std::chrono::steady_clock::now() + delay;
        // Spins rather than sleeps, because a sleep may overrun by more than the short delay being
        // tested.
        while (std::chrono::steady_clock::now() < until) {
        }
        ::kill(pid, SIGKILL);
        // The child may have ended before the kill. Its pid stays reserved until this wait
        // collects it, so the signal can't hit another process.
        int st = wait_status(pid);
        NvramPairs now = boot_from_copy(flash);
        bool is_old = now == old, is_new = now == next;
        EXPECT_TRUE(is_old || is_new) << "round " << round << " seed " << seed << ": " << now.size() << " keys";
        (is_new ? finished : interrupted)++;
        // The reverse doesn't hold: a child killed after the copy is in place but before its exit
        // gives 137 with the new settings.
        if (st == 0) {
            EXPECT_TRUE(is_new) << "a commit that reported success must be complete";
        }
        // After an interrupted round the copy still holds an earlier generation, so the next round
        // must compare with what is really there and not with the last one set.
        old = now;
    }
    std::printf("commits finished before the kill: %d, interrupted: %d (seed %u)\n", finished, interrupted, seed);
    // After all that, a commit still works.
    ASSERT_EQ(nvram_commit(), 0);
    // The working copy holds generation 30 even if the commit of round 30 was killed.
    EXPECT_EQ(boot_from_copy(flash), generation(30));
}

TEST_F(Durability, StoreGrowsPastItsFirstMapAndOthersFollow)
{
    ASSERT_EQ(nvram_set("small", "1"), 0); // this process maps the first size
    // 70 MiB. The child makes the store grow, and the parent, which still has the smaller map,
    // must then be able to read and write it.
    const std::size_t size = std::size_t{70} << 20;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string big(size, 'b');
        // Different first and last characters show that both ends of the value arrived in place.
        big.front() = 'F';
        big.back() = 'L';
        ::_exit(nvram_set("big", big) == 0 ? 0 : 1);
    }
    ASSERT_EQ(wait_status(pid), 0);
    std::string got = nvram_safe_get("big");
    ASSERT_EQ(got.size(), size);
    EXPECT_EQ(got.front(), 'F');
    EXPECT_EQ(got.back(), 'L');
    EXPECT_EQ(nvram_set("after", "2"), 0);
    EXPECT_EQ(nvram_safe_get("small"), "1");
}

TEST_F(Durability, FailedWriteKeepsTheOldValue)
{
    nvram_set_map_limit(std::size_t{1} << 20);
    // The reset makes the store open again under the 1 MiB limit.
    platform_reset();
    ASSERT_EQ(nvram_set("k", "old"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nvram_set("k", std::string(std::size_t{2} << 20, 'x')), -1);
    // "a" would fit by itself, but it shares a call with a 2 MiB value that doesn't, so neither
    // may be stored.
    EXPECT_EQ(nvram_set_many({{"a", "1"}, {"k", std::string(std::size_t{2} << 20, 'y')}}), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot set \"k\""), std::string::npos) << err;
    EXPECT_NE(err.find("full"), std::string::npos) << err;
    EXPECT_EQ(nvram_safe_get("k"), "old");
    EXPECT_FALSE(nvram_exists("a")); // all or nothing
    EXPECT_EQ(nvram_set("k", "new"), 0);
    EXPECT_EQ(nvram_safe_get("k"), "new");
}

} // namespace

// The flash copy is the working copy's pages as they are (no compacting
// pass): it must not grow with the number of rewrites of the same settings,
// and what boots from it is what was committed last.
TEST_F(Durability, FlashCopyStaysBoundedAfterManyRewrites)
{
    NvramPairs pairs;
    for (int i = 0; i < 3000; ++i)
        pairs.emplace_back("wlan" + std::to_string(i % 4) + "_setting_" + std::to_string(i),
                           i % 10 == 0 ? std::string(200, 'v') : std::to_string(i * 7));
    ASSERT_EQ(nvram_set_many(pairs), 0);
    ASSERT_EQ(nvram_commit(), 0);
    auto size = [&] { return std::filesystem::file_size(path(nvram_flash_path)); };
    const auto first = size();
    // A fixed seed gives the same rewrites on each run.
    std::mt19937 rng(7);
    std::uintmax_t largest = first;
    for (int round = 0; round < 200; ++round) {
        for (int j = 0; j < 20; ++j) {
            // These are references into pairs, so the expected settings change together with the
            // store.
            auto &[k, v] = pairs[rng() % pairs.size()];
            v = std::string(v.size(), static_cast<char>('a' + round % 26)); // same size, new text
            ASSERT_EQ(nvram_set(k, v), 0);
        }
        ASSERT_EQ(nvram_commit(), 0);
        largest = std::max(largest, size());
    }
    // 200 rounds of 20 rewrites make 4000 writes of unchanged size, and the largest copy seen
    // after any commit may be at most one and a half times the first.
    EXPECT_LE(largest, first * 3 / 2) << "first " << first << " bytes";
    // The list was built in number order, while the copy is read back sorted by name.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(boot_from_copy(path(nvram_flash_path)), pairs);
}
