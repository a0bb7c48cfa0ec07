// An allocation limit for tests: while set, operator new fails with
// std::bad_alloc once the bytes it has handed out and not yet taken back
// would pass the limit. Linked into a test executable, it replaces the global
// operator new and delete of the whole executable.
#pragma once

#include <cstddef>

namespace TestMemory {

// Bytes handed out by operator new and not yet deleted.
size_t LiveBytes();
// The largest LiveBytes() has been since the last ResetPeak.
size_t PeakBytes();
void ResetPeak();

// Allocations fail once live bytes would pass `limit`; 0 lifts the limit.
void SetLimit(size_t limit);

// Sets a limit for its own lifetime.
class CLimit {
public:
    explicit CLimit(size_t limit) { SetLimit(limit); }
    ~CLimit() { SetLimit(0); }
    CLimit(const CLimit&) = delete;
    CLimit& operator=(const CLimit&) = delete;
};

}  // namespace TestMemory
