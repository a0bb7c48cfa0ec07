#include "compiler/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The live line is redrawn this often; its time moves on every redraw.
constexpr auto PROGRESS_REDRAW = std::chrono::milliseconds(250);

}  // namespace

std::string CStageProgress::Describe(double share, double seconds) {
    char text[96];
    const int percent = static_cast<int>(std::floor(std::clamp(share, 0.0, 1.0) * 100.0));
    if (share > 0.02 && share < 1.0) {
        const double left = seconds * (1.0 - share) / share;
        std::snprintf(text, sizeof(text), "%3d %%, %.1f s, about %.0f s left", percent, seconds,
                      std::ceil(left));
    } else {
        std::snprintf(text, sizeof(text), "%3d %%, %.1f s", percent, seconds);
    }
    return text;
}

double CStageProgress::Seconds() const {
    return std::chrono::duration<double>(CClock::now() - started).count();
}

double CStageProgress::Share() const {
    const int64_t total = counter.total.load(std::memory_order_relaxed);
    const int64_t done = counter.done.load(std::memory_order_relaxed);
    return total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
}

void CStageProgress::Begin(const std::string& name, bool countWork) {
    End();
    stage = name;
    running = true;
    counted = countWork;
    started = CClock::now();
    counter.total = 0;
    counter.done = 0;
    counter.fixed = false;
    plainStep = 0;
    shown = 0;
    if (mode == EProgressMode::QUIET) return;
    out << "nvmc: " << stage << " ..." << (mode == EProgressMode::PLAIN ? "\n" : "");
    out.flush();
    if (!counted) return;
    SetWorkCounter(&counter);
    stopping = false;
    ticker = std::thread([this]() { Tick(); });
}

void CStageProgress::Tick() {
    std::unique_lock<std::mutex> guard(lock);
    while (!wake.wait_for(guard, PROGRESS_REDRAW, [this]() { return stopping; })) Draw();
}

// Called with the lock held (or with no ticker running).
void CStageProgress::Draw() {
    shown = std::max(shown, Share());
    if (mode == EProgressMode::TERMINAL) {
        out << "\rnvmc: " << stage << " " << Describe(shown, Seconds()) << "\033[K";
        out.flush();
        return;
    }
    // Plain lines: each 10 % step once while the stage runs; its last line
    // gives the 100 %.
    const int step = std::min(9, static_cast<int>(std::floor(shown * 10.0 + 1e-9)));
    for (; plainStep < step; ++plainStep)
        out << "nvmc: " << stage << " " << (plainStep + 1) * 10 << " %\n";
    out.flush();
}

double CStageProgress::End() {
    if (!running) return 0;
    running = false;
    if (ticker.joinable()) {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_all();
        ticker.join();
    }
    const double seconds = Seconds();
    if (counted) SetWorkCounter(nullptr);
    if (mode == EProgressMode::QUIET) return seconds;
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f s", seconds);
    out << (mode == EProgressMode::TERMINAL ? "\r" : "") << "nvmc: " << stage
        << (counted ? " 100 %," : "") << " done in " << text
        << (mode == EProgressMode::TERMINAL ? "\033[K\n" : "\n");
    out.flush();
    return seconds;
}

namespace {

// What marks a warning in a line: "nvmc: warning: ..." of the stages, and
// "file:line:column: warning: ..." of the reader.
constexpr char WARNING_MARK[] = ": warning:";
constexpr size_t WARNING_MARK_LENGTH = sizeof(WARNING_MARK) - 1;

}  // namespace

void CWarningCountBuffer::Watch(char c) {
    if (c == '\n' || c == '\r') {
        line.clear();
        counted = false;
        return;
    }
    if (counted) return;
    // The last characters of the line, as long as the mark.
    line.push_back(c);
    if (line.size() > WARNING_MARK_LENGTH) line.erase(0, 1);
    if (line == WARNING_MARK) {
        ++count;
        counted = true;
    }
}

int CWarningCountBuffer::overflow(int c) {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    Watch(static_cast<char>(c));
    target.put(static_cast<char>(c));
    return c;
}

std::streamsize CWarningCountBuffer::xsputn(const char* text, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) Watch(text[i]);
    target.write(text, n);
    return n;
}

int CWarningCountBuffer::sync() {
    target.flush();
    return 0;
}
