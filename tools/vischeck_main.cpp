// nvmc-vischeck MAP.map: compiles a brush map and checks that its
// visibility rows keep every face that a line of sight reaches.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "compiler/nvmc.h"
#include "compiler/safeoutput.h"
#include "compiler/vischeck.h"

namespace {

const char* Usage() {
    return "usage: nvmc-vischeck [options] MAP.map\n"
           "  --samples N   lines of sight to draw (default 10000)\n"
           "  --seed N      seed of the lines (default 1)\n"
           "  --threads N   threads for the compile and the check (default: all)\n"
           "  --fastvis     compile the rows with the fast pass\n"
           "  --cells N     about how many groups of leaves the rows are computed between\n"
           "  --misses N    misses to list (default 8)\n"
           "  --hidden      aim only at faces the viewer's row leaves out\n"
           "exit 0: no miss; 1: some clear line reaches a face its viewer's row hides;\n"
           "2: bad usage, or the map cannot be compiled\n";
}

bool WholeNumber(const char* text, int64_t low, int64_t high, int64_t& out) {
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (!end || *end != 0 || end == text || value < low || value > high) return false;
    out = value;
    return true;
}

// Map file coordinates (z up), as an editor shows them.
std::string MapPoint(const CVector& p, const CVector& offset) {
    CVector w = p + offset;
    char text[96];
    std::snprintf(text, sizeof(text), "(%.2f %.2f %.2f)", w.x, w.z, w.y);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // The map reader logs its tokens to drive C:, a scratch folder here as in nvmc.
    CScratchDrive drive;
    CNvmcSettings compile;
    compile.verbose = false;
    compile.writeTextures = false;
    CVisCheckSettings check;
    std::string input;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        int64_t value = 0;
        auto number = [&](int64_t low, int64_t high) {
            return i + 1 < argc && WholeNumber(argv[++i], low, high, value);
        };
        if (arg == "--samples") {
            if (!number(1, int64_t(1) << 40)) {
                std::cerr << "nvmc-vischeck: --samples needs a positive whole number\n" << Usage();
                return 2;
            }
            check.samples = value;
        } else if (arg == "--seed") {
            if (!number(0, INT64_MAX)) {
                std::cerr << "nvmc-vischeck: --seed needs a whole number\n" << Usage();
                return 2;
            }
            check.seed = static_cast<uint64_t>(value);
        } else if (arg == "--threads") {
            if (!number(1, 256)) {
                std::cerr << "nvmc-vischeck: --threads needs a whole number from 1 to 256\n"
                          << Usage();
                return 2;
            }
            compile.threads = static_cast<int>(value);
        } else if (arg == "--cells") {
            if (!number(1, INT32_MAX)) {
                std::cerr << "nvmc-vischeck: --cells needs a positive whole number\n" << Usage();
                return 2;
            }
            compile.visCells = static_cast<int32_t>(value);
        } else if (arg == "--misses") {
            if (!number(0, 100000)) {
                std::cerr << "nvmc-vischeck: --misses needs a whole number\n" << Usage();
                return 2;
            }
            check.keepMisses = static_cast<int32_t>(value);
        } else if (arg == "--hidden") {
            check.hiddenOnly = true;
        } else if (arg == "--fastvis") {
            compile.fastVis = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "nvmc-vischeck: unknown or incomplete option " << arg << "\n" << Usage();
            return 2;
        } else if (input.empty()) {
            input = arg;
        } else {
            std::cerr << "nvmc-vischeck: expected one MAP.map\n" << Usage();
            return 2;
        }
    }
    if (input.empty()) {
        std::cerr << Usage();
        return 2;
    }
    compile.input = input;
    check.threads = compile.threads > 0
                        ? compile.threads
                        : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));

    using CClock = std::chrono::steady_clock;
    auto clock = CClock::now();
    CNvmcOutput out;
    CNvmcStats stats;
    std::ostringstream messages;
    if (CompileMap(compile, out, stats, messages) != 0) {
        std::cerr << messages.str() << "nvmc-vischeck: " << input << " did not compile\n";
        return 2;
    }
    double compileSeconds = std::chrono::duration<double>(CClock::now() - clock).count();
    std::vector<CConvexBrush> brushes;
    std::string error;
    if (!ReadSolidBrushes(input, out.offset, brushes, error)) {
        std::cerr << "nvmc-vischeck: " << error << "\n";
        return 2;
    }
    clock = CClock::now();
    CSolidSpace solid(std::move(brushes), check.tolerance);
    CVisCheckResult result = CheckVisibility(out.tables, solid, check);
    double checkSeconds = std::chrono::duration<double>(CClock::now() - clock).count();
    if (!result.ok) {
        std::cerr << "nvmc-vischeck: " << result.error << "\n";
        return 2;
    }
    std::printf("map:           %s%s%s\n", input.c_str(), compile.fastVis ? " (fast rows)" : "",
                check.hiddenOnly ? " (aiming at hidden faces)" : "");
    std::printf("leaves:        %d (faces %zu, solid brushes %zu)\n", result.leaves,
                out.tables.faces.size(), solid.BrushCount());
    std::printf("lines sampled: %lld (seed %llu; %lld samples found no viewer)\n",
                static_cast<long long>(result.lines), static_cast<unsigned long long>(check.seed),
                static_cast<long long>(result.unplaced));
    std::printf("clear lines:   %lld\n", static_cast<long long>(result.clear));
    std::printf("misses:        %lld (%lld only through openings narrower than %.2f)\n",
                static_cast<long long>(result.misses), static_cast<long long>(result.narrowMisses),
                2 * check.narrowGrowth);
    std::printf("seconds:       compile %.2f, check %.2f\n", compileSeconds, checkSeconds);
    if (!result.firstMisses.empty()) std::printf("first misses (map file coordinates):\n");
    for (const CVisMiss& miss : result.firstMisses) {
        std::printf("miss: sample %lld: viewer %s in leaf %d sees %s on face %d%s of leaf",
                    static_cast<long long>(miss.sample), MapPoint(miss.viewer, out.offset).c_str(),
                    miss.viewerLeaf, MapPoint(miss.target, out.offset).c_str(), miss.face,
                    miss.narrow ? " (narrow)" : "");
        for (int32_t leaf : miss.faceLeaves) std::printf(" %d", leaf);
        // The regions the line crosses; '+' marks those whose row holds the
        // face's leaf, so the first '+' after a run without shows where the
        // rows lose the line.
        std::printf("\n  along the line:");
        const int64_t rowBytes = (static_cast<int64_t>(out.tables.leaves.size()) + 7) / 8;
        std::string firstHolder;
        for (const CVisCrossing& crossing : LeavesAlong(out.tables, miss.viewer, miss.target)) {
            bool holds = false;
            for (int32_t leaf : miss.faceLeaves)
                if (crossing.leaf >= 0 &&
                    (out.tables.visibility[crossing.leaf * rowBytes + leaf / 8] >> (leaf % 8)) & 1)
                    holds = true;
            if (holds && firstHolder.empty())
                firstHolder =
                    "\n  first row holding it: leaf " + std::to_string(crossing.leaf) +
                    ", entered at " +
                    MapPoint(miss.viewer + (miss.target - miss.viewer) * crossing.t, out.offset);
            if (crossing.leaf < 0)
                std::printf(" solid@%.4f", crossing.t);
            else
                std::printf(" %d%s", crossing.leaf, holds ? "+" : "");
        }
        std::printf("%s\n", firstHolder.c_str());
    }
    return result.misses > 0 ? 1 : 0;
}
