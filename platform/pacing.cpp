// The frame pacer: deadlines one refresh interval apart.
#include "platform/pacing.h"

#include <thread>

#include "platform/testing.h"

namespace Platform {

void CFramePacer::SetRate(int hertz) {
    using namespace std::chrono;
    interval_ =
        duration_cast<steady_clock::duration>(duration<double>(1.0 / (hertz > 0 ? hertz : 60)));
}

void CFramePacer::Wait() {
    if (IsVirtualClock()) return;
    auto now = std::chrono::steady_clock::now();
    // Sleeps shorter than this are not worth a wake-up, and a present on
    // vertical sync leaves about that much.
    constexpr auto SLACK = std::chrono::milliseconds(2);
    if (next_.time_since_epoch().count() == 0 || now > next_ + interval_) {
        next_ = now + interval_;
        return;
    }
    if (next_ - now > SLACK) std::this_thread::sleep_until(next_);
    next_ += interval_;
}

}  // namespace Platform
