#include "compiler/threadpool.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<CWorkCounter*> activeCounter{nullptr};

}  // namespace

void SetWorkCounter(CWorkCounter* counter) {
    activeCounter.store(counter, std::memory_order_release);
}

CWorkCounter* ActiveWorkCounter() {
    return activeCounter.load(std::memory_order_acquire);
}

void ExpectWork(int64_t total) {
    CWorkCounter* counter = ActiveWorkCounter();
    if (!counter) return;
    counter->total.store(counter->done.load(std::memory_order_relaxed) + total,
                         std::memory_order_relaxed);
    counter->fixed.store(true, std::memory_order_relaxed);
}

int ThreadCount(int requested) {
    if (requested > 0) return requested;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void ParallelWorkers(int32_t count, int threads, const std::function<void(CWorkQueue&)>& worker) {
    CWorkQueue queue(count);
    threads = std::max(1, std::min<int>(threads, count));
    std::exception_ptr failure;
    std::mutex failureLock;
    auto guarded = [&]() {
        try {
            worker(queue);
        } catch (...) {
            queue.Drain();
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(threads - 1);
        for (int t = 1; t < threads; ++t) pool.emplace_back(guarded);
    } catch (...) {
        // Fewer threads could start: the ones that did share the work.
    }
    guarded();
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

void ParallelFor(int32_t count, int threads, const std::function<void(int32_t)>& body) {
    if (count <= 0) return;
    if (threads <= 1 || count == 1) {
        CWorkQueue queue(count);
        for (int32_t i; queue.Next(i);) body(i);
        return;
    }
    ParallelWorkers(count, threads, [&](CWorkQueue& queue) {
        for (int32_t i; queue.Next(i);) body(i);
    });
}
