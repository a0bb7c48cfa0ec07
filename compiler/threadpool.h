// The compiler's threads: loops whose iterations are independent, shared out
// over worker threads and joined before the call returns. One thread runs
// the loop in order on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// The number of threads a stage uses: requested, or one per hardware thread
// for 0 (at least 1).
int ThreadCount(int requested);

// The work units of the stage that runs, for its progress: the loops below
// add their index count to total as they start (unless the stage fixed the
// total beforehand) and count each index they hand out as done.
struct CWorkCounter {
    std::atomic<int64_t> total{0};
    std::atomic<int64_t> done{0};
    std::atomic<bool> fixed{false};
};

// The counter the loops report to, for all threads; null (the default) for
// none.
void SetWorkCounter(CWorkCounter* counter);
CWorkCounter* ActiveWorkCounter();
// Fixes the active counter's total: a stage that knows the indices of all
// its loops up front says so, and its share done only rises.
void ExpectWork(int64_t total);

// Hands out the indices 0 .. count - 1 in increasing order to the threads of
// one ParallelWorkers run.
class CWorkQueue {
public:
    explicit CWorkQueue(int32_t count) : count(count), counter(ActiveWorkCounter()) {
        if (counter && !counter->fixed.load(std::memory_order_relaxed))
            counter->total.fetch_add(count, std::memory_order_relaxed);
    }
    // The next index not yet taken; false when all are taken.
    bool Next(int32_t& index) {
        index = next.fetch_add(1, std::memory_order_relaxed);
        if (index >= count) return false;
        if (counter) counter->done.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // Takes every index that is left, so that the other threads stop.
    void Drain() { next.store(count, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> next{0};
    const int32_t count;
    CWorkCounter* const counter;
};

// Runs worker(queue) on min(threads, count) threads (at least 1), each taking
// indices from the one queue until it is empty: for loops whose threads keep
// scratch state of their own. The first failure raised by any thread (memory
// running out) stops the others taking work and is raised again here once
// every thread has ended.
void ParallelWorkers(int32_t count, int threads, const std::function<void(CWorkQueue&)>& worker);

// Runs body(i) for i = 0 .. count - 1 on up to threads threads.
void ParallelFor(int32_t count, int threads, const std::function<void(int32_t)>& body);
