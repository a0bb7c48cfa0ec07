// The lines a compile prints about its stages: one as a stage starts and one
// as it ends, with its time. A stage that counts its work (through the
// thread pool's work counter) shows its share done: on a terminal as one
// line redrawn in place a few times a second, with the time so far and an
// estimate of the time left; otherwise as plain lines at 10 % steps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "compiler/threadpool.h"

enum class EProgressMode { QUIET, PLAIN, TERMINAL };

class CStageProgress {
public:
    CStageProgress(std::ostream& out, EProgressMode mode) : out(out), mode(mode) {}
    CStageProgress(const CStageProgress&) = delete;
    CStageProgress& operator=(const CStageProgress&) = delete;
    ~CStageProgress() { End(); }

    // Starts a stage; with counted, the thread pool's loops count its work
    // until End.
    void Begin(const std::string& stage, bool counted);
    // Ends the stage that runs, with its line; returns its seconds (0 when
    // none runs).
    double End();

    // How a share done, the time so far and an estimate of the time left
    // read on the live line: "37 %, 12.4 s, about 21 s left".
    static std::string Describe(double share, double seconds);

private:
    using CClock = std::chrono::steady_clock;
    double Seconds() const;
    double Share() const;
    void Tick();
    void Draw();

    std::ostream& out;
    const EProgressMode mode;
    std::string stage;
    bool running = false;
    bool counted = false;
    CClock::time_point started;
    CWorkCounter counter;
    int plainStep = 0;  // 10 % steps printed so far
    double shown = 0;   // share shown last: the line never goes back
    std::mutex lock;    // the ticker and End
    std::condition_variable wake;
    bool stopping = false;
    std::thread ticker;
};

// Passes text on to another stream and counts the lines that hold
// ": warning:", for the summary.
class CWarningCountBuffer : public std::streambuf {
public:
    explicit CWarningCountBuffer(std::ostream& target) : target(target) {}
    int32_t Count() const { return count; }

protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* text, std::streamsize n) override;
    int sync() override;

private:
    void Watch(char c);

    std::ostream& target;
    std::string line;  // the end of the current line, up to the mark's length
    bool counted = false;
    int32_t count = 0;
};
