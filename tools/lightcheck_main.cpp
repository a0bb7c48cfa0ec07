// nvmc-lightcheck MAP.map REFERENCE.tsv: compiles a brush map with the
// default settings and compares its lightmaps with reference light values.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "compiler/lightcheck.h"
#include "compiler/nvmc.h"
#include "compiler/safeoutput.h"

namespace {

const char* Usage() {
    return "usage: nvmc-lightcheck [options] MAP.map [REFERENCE.tsv]\n"
           "  without a reference: only the shares of lit faces' area left black and dark\n"
           "  --threads N   threads for the compile (default: all)\n"
           "  --luxel N     compile with luxels of at most N units\n"
           "  --save FILE   also write the compiled map\n"
           "  --unmatched FILE  write the points that found no face, with the reason\n"
           "exit 0: compared; 2: bad usage, or the map or the reference cannot be read\n";
}

// The reference lines of the points without a face, each with its reason.
bool WriteUnmatched(const std::string& path, const std::vector<CLightPoint>& points,
                    const CLightCheckResult& r) {
    std::ofstream file(path);
    file << "x\ty\tz\tnx\tny\tnz\ttexture\tbrightness\treason\n";
    for (size_t i = 0; i < points.size() && i < r.kinds.size(); ++i) {
        if (r.kinds[i] == EUnmatched::MATCHED) continue;
        const CLightPoint& p = points[i];
        file << p.position.x << '\t' << p.position.y << '\t' << p.position.z << '\t' << p.normal.x
             << '\t' << p.normal.y << '\t' << p.normal.z << '\t' << p.texture << '\t'
             << (p.rgb[0] + p.rgb[1] + p.rgb[2]) / 3 << '\t' << UnmatchedName(r.kinds[i]) << '\n';
    }
    return static_cast<bool>(file.flush());
}

struct COptions {
    CNvmcSettings compile;
    std::string input, reference, save, unmatched;
};

// False after a message on the error stream for bad usage.
bool ParseOptions(int argc, char** argv, COptions& o) {
    o.compile.verbose = false;
    o.compile.writeTextures = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--threads" || arg == "--luxel") && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != 0 || value < 1 || value > 4096) {
                std::cerr << "nvmc-lightcheck: " << arg << " needs a whole number from 1 to 4096\n"
                          << Usage();
                return false;
            }
            if (arg == "--threads")
                o.compile.threads = static_cast<int>(value);
            else
                o.compile.luxel = static_cast<float>(value);
        } else if (arg == "--save" && i + 1 < argc) {
            o.save = argv[++i];
        } else if (arg == "--unmatched" && i + 1 < argc) {
            o.unmatched = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "nvmc-lightcheck: unknown or incomplete option " << arg << "\n" << Usage();
            return false;
        } else if (o.input.empty()) {
            o.input = arg;
        } else if (o.reference.empty()) {
            o.reference = arg;
        } else {
            std::cerr << "nvmc-lightcheck: expected MAP.map and REFERENCE.tsv\n" << Usage();
            return false;
        }
    }
    if (o.input.empty()) {
        std::cerr << Usage();
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The map reader logs its tokens to drive C:, a scratch folder here as in nvmc.
    CScratchDrive drive;
    COptions o;
    if (!ParseOptions(argc, argv, o)) return 2;
    CNvmcSettings& compile = o.compile;
    const std::string &input = o.input, &reference = o.reference, &save = o.save,
                      &unmatched = o.unmatched;
    std::vector<CLightPoint> points;
    std::string error;
    if (!reference.empty() && !ReadLightPoints(reference, points, error)) {
        std::cerr << "nvmc-lightcheck: " << error << "\n";
        return 2;
    }
    compile.input = input;
    CNvmcOutput out;
    CNvmcStats stats;
    std::ostringstream messages;
    if (CompileMap(compile, out, stats, messages) != 0) {
        std::cerr << messages.str() << "nvmc-lightcheck: " << input << " did not compile\n";
        return 2;
    }
    if (!save.empty() && !WriteMapFile(save.c_str(), out.tables)) {
        std::cerr << "nvmc-lightcheck: cannot write " << save << "\n";
        return 2;
    }
    std::printf("map:             %s (%d faces, %d added by splitting, light %.2f s)\n",
                input.c_str(), stats.faces, stats.splitFaces, stats.lightSeconds);
    const CDarkShares shares = DarkShares(out.tables);
    std::printf("black:           %.1f %% of the lit faces' area (darker than 8: %.1f %%)\n",
                100.0 * shares.black, 100.0 * shares.dark);
    if (reference.empty()) return 0;
    CLightCheckResult r = CheckLight(out.tables, out.offset, points);
    double share = r.points ? 100.0 * double(r.matched) / double(r.points) : 0;
    std::printf("points matched:  %lld of %lld (%.1f %%)\n", static_cast<long long>(r.matched),
                static_cast<long long>(r.points), share);
    for (int kind = 1; kind < UNMATCHED_KINDS; ++kind)
        if (r.byKind[kind] > 0)
            std::printf("  unmatched:     %lld %s\n", static_cast<long long>(r.byKind[kind]),
                        UnmatchedName(static_cast<EUnmatched>(kind)));
    std::printf("median |diff|:   %.1f / 255\n", r.medianAbsDiff);
    std::printf("correlation:     %.3f\n", r.correlation);
    std::printf("mean brightness: ours %.1f, reference %.1f (%+.1f %%)\n", r.ourMean, r.theirMean,
                r.theirMean > 0 ? 100.0 * (r.ourMean - r.theirMean) / r.theirMean : 0.0);
    std::printf("darker than 8:   ours %.1f %%, reference %.1f %%\n", 100.0 * r.ourDark,
                100.0 * r.theirDark);
    if (!unmatched.empty() && !WriteUnmatched(unmatched, points, r)) {
        std::cerr << "nvmc-lightcheck: cannot write " << unmatched << "\n";
        return 2;
    }
    return 0;
}
