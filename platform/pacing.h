// Pacing of presented frames to the display's refresh rate when nothing
// else (vertical sync) holds the program back.
#pragma once

#include <chrono>

namespace Platform {

class CFramePacer {
public:
    explicit CFramePacer(int hertz = 60) { SetRate(hertz); }
    // Refresh rate of the display; 0 or less means unknown (60 Hz).
    void SetRate(int hertz);
    // Sleeps until one interval after the previous deadline. A caller late by
    // more than an interval starts afresh instead of catching up; one that
    // a present on vertical sync already held back sleeps little or not at
    // all. Does nothing on the virtual clock.
    void Wait();

private:
    std::chrono::steady_clock::duration interval_{};
    std::chrono::steady_clock::time_point next_{};
};

}  // namespace Platform
