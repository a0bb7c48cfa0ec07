// nvmc on the largest corpus map, stage by stage, at one thread and at every
// hardware thread: seconds per stage, peak memory and how much a leaf sees.
// NVMC_BENCH_MAP names another map.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "compiler/nvmc.h"

namespace {

std::string BenchMap() {
    const char* map = std::getenv("NVMC_BENCH_MAP");
    return map ? map : std::string(NORVIK_CORPUS_DIR) + "/ericw-tools/e3m4.map";
}

void Compile(benchmark::State& state, bool fast) {
    CNvmcSettings settings;
    settings.input = BenchMap();
    settings.threads = static_cast<int>(state.range(0));
    settings.fastVis = fast;
    settings.verbose = false;
    CNvmcStats stats;
    for (auto _ : state) {
        CNvmcOutput out;
        std::ostringstream messages;
        if (CompileMap(settings, out, stats, messages) != 0) {
            state.SkipWithError(messages.str().c_str());
            return;
        }
        benchmark::DoNotOptimize(out.tables.faces.data());
    }
    state.counters["parse_s"] = stats.parseSeconds;
    state.counters["tree_s"] = stats.treeSeconds;
    state.counters["portals_flood_s"] = stats.portalSeconds;
    state.counters["seal_s"] = stats.sealSeconds;
    state.counters["vis_s"] = stats.visSeconds;
    state.counters["light_s"] = stats.lightSeconds;
    state.counters["tree_to_lightmaps_s"] = stats.treeSeconds + stats.portalSeconds +
                                            stats.sealSeconds + stats.visSeconds +
                                            stats.lightSeconds;
    state.counters["peak_MB"] = static_cast<double>(stats.peakBytes) / (1024 * 1024);
    state.counters["leaf_sees_pct"] = 100 * stats.visibleShare;
    state.counters["faces_drawn_pct"] = 100 * stats.faceShare;
    state.counters["leaves"] = stats.leaves;
    state.counters["leaked"] = stats.leaked;
    state.counters["sealed_portals"] = stats.sealedPortals;
}

void BM_Nvmc(benchmark::State& state) {
    Compile(state, false);
}
void BM_NvmcFastVis(benchmark::State& state) {
    Compile(state, true);
}

int AllThreads() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

BENCHMARK(BM_Nvmc)
    ->Arg(1)
    ->Arg(AllThreads())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_NvmcFastVis)
    ->Arg(AllThreads())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
