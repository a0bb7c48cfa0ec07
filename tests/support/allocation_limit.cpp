#include "tests/support/allocation_limit.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};
std::atomic<size_t> limit{0};

void* Allocate(size_t size) {
    size_t cap = limit.load(std::memory_order_relaxed);
    if (cap != 0 && live.load(std::memory_order_relaxed) + size > cap) return nullptr;
    void* block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    size_t now = live.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    size_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
    return block;
}

void Release(void* block) {
    if (!block) return;
    live.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

}  // namespace

namespace TestMemory {

size_t LiveBytes() {
    return live.load();
}
size_t PeakBytes() {
    return peak.load();
}
void ResetPeak() {
    peak.store(live.load());
}
void SetLimit(size_t bytes) {
    limit.store(bytes);
}

}  // namespace TestMemory

void* operator new(size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, size_t) noexcept {
    Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Release(block);
}
