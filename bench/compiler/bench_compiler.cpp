// Stage timings of the map compiler on the largest corpus maps and on
// generated grids of 100, 1,000 and 10,000 box brushes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "compiler/pipeline.h"
#include "compiler/visibility.h"
#include "tests/compiler/corpus_support.h"
#include "tests/support/map_text.h"
#include "tests/support/temp_drive.h"

namespace {

// Logs and generated maps go to a temporary drive folder.
const std::string& DriveFolder() {
    static const CTempDrive drive("norvik_bench");
    static const std::string folder = drive.folder.string();
    return folder;
}

// A square grid of `count` cubes of 48 units, 96 apart, standing on y = 0,
// kept inside the reach of the 5800-unit base squares.
std::string GridMapPath(int count) {
    static std::map<int, std::string> made;
    auto found = made.find(count);
    if (found != made.end()) return found->second;
    int side = 1;
    while (side * side < count) ++side;
    std::string brushes;
    for (int i = 0; i < count; ++i) {
        float x = static_cast<float>((i % side) * 96 - side * 48) + 7;
        float z = static_cast<float>((i / side) * 96 - side * 48) + 5;
        brushes += BoxBrush(CVector(x, 3, z), CVector(x + 48, 51, z + 48));
    }
    std::string name = "grid" + std::to_string(count) + ".map";
    std::ofstream(DriveFolder() + "/" + name) << WorldMap(brushes);
    return made[count] = "C:\\" + name;
}

std::string CorpusPath(const char* name) {
    return std::string(NORVIK_CORPUS_DIR) + "/" + name;
}

// The input of each benchmark: 0..2 the corpus maps, 3.. the grids.
std::string InputPath(int64_t input) {
    DriveFolder();
    switch (input) {
        case 0:
            return CorpusPath("ericw-tools/e3m4.map");
        case 1:
            return CorpusPath("ericw-tools/q1_mountain.map");
        case 2:
            return CorpusPath("qodot/0-trenchbroom-group-hierarchy.map");
        default:
            return GridMapPath(static_cast<int>(input));
    }
}

void Label(benchmark::State& state, const CFaceList& list) {
    state.counters["faces"] = list.faceCount;
    state.SetLabel(std::filesystem::path(InputPath(state.range(0))).filename().string());
}

void ParseStage(benchmark::State& state) {
    std::string path = InputPath(state.range(0));
    int32_t faces = 0;
    for (auto _ : state) {
        CBrushMap map;
        ReadBrushMap(path, map);
        faces = map.faces.faceCount;
        benchmark::DoNotOptimize(map.faces.faceList);
    }
    state.counters["faces"] = faces;
    state.SetLabel(std::filesystem::path(path).filename().string());
}

void ListTreeStage(benchmark::State& state) {
    CBrushMap map;
    ReadBrushMap(InputPath(state.range(0)), map);
    CFaceList& list = map.faces;
    for (auto _ : state) {
        auto tree = BuildTreeFromList(&list);
        state.counters["depth"] = TreeDepth(tree.get());
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    Label(state, list);
}

void SetTreeStage(benchmark::State& state) {
    CBrushMap map;
    ReadBrushMap(InputPath(state.range(0)), map);
    CFaceList& list = map.faces;
    for (auto _ : state) {
        state.PauseTiming();
        CFaceSet set;
        MakeFaceSet(list, set);
        FillFacePlanes(&set);
        state.ResumeTiming();
        auto tree = BuildTree(&set, nullptr);
        state.PauseTiming();
        state.counters["depth"] = TreeDepth(tree.get());
        tree.reset();
        state.ResumeTiming();
    }
    Label(state, list);
}

void UniquePlaneStage(benchmark::State& state) {
    CBrushMap map;
    ReadBrushMap(InputPath(state.range(0)), map);
    CFaceList& list = map.faces;
    CFaceSet set;
    MakeFaceSet(list, set);
    int32_t count = 0;
    for (auto _ : state) {
        std::unique_ptr<CPlane[]> unique;
        MakeUniquePlaneSet(set.planes.data(), set.count, unique, count);
        benchmark::DoNotOptimize(unique.get());
    }
    state.counters["unique"] = count;
    Label(state, list);
}

// Portals and the flood over the tree of either builder, the portals' planes
// shared out over threads.
void PortalAndFloodStages(benchmark::State& state, bool scoring, bool flood, int threads = 1) {
    CBrushMap map;
    ReadBrushMap(InputPath(state.range(0)), map);
    CFaceList& list = map.faces;
    CFaceSet set;
    MakeFaceSet(list, set);
    std::vector<CPlane> planes;
    std::unique_ptr<CBuildNode> tree;
    if (scoring) {
        std::unique_ptr<CPlane[]> unique;
        int32_t count = 0;
        MakeUniquePlaneSet(set.planes.data(), set.count, unique, count);
        planes.assign(unique.get(), unique.get() + count);
        FillFacePlanes(&set);
        tree = BuildTree(&set, nullptr);
    } else {
        tree = BuildTreeFromList(&list);
        std::vector<CPlaneNode*> stack{list.planeTree};
        while (!stack.empty()) {
            CPlaneNode* node = stack.back();
            stack.pop_back();
            if (!node) continue;
            planes.push_back(node->plane);
            stack.push_back(node->after);
            stack.push_back(node->before);
        }
    }
    int32_t portalCount = 0;
    for (auto _ : state) {
        std::vector<CPortal> portals;
        if (flood) state.PauseTiming();
        portalCount = CreatePortals(planes.data(), static_cast<int32_t>(planes.size()), tree.get(),
                                    portals, threads);
        if (flood) {
            state.ResumeTiming();
            // Flood from the first leaf: the whole connected space.
            CBuildNode* start = tree.get();
            while (start && !start->HasFaces())
                start = start->front ? start->front.get() : start->back.get();
            Flood(start);
            state.PauseTiming();
            WalkPreOrder(
                tree.get(), [](CBuildNode* node, void*) { return node->reached = 0, true; },
                nullptr);
            state.ResumeTiming();
        }
        state.PauseTiming();
        FreePortals(portals, portalCount);
        state.ResumeTiming();
    }
    state.counters["planes"] = static_cast<double>(planes.size());
    state.counters["portals"] = portalCount;
    Label(state, list);
}

void ListPortalStage(benchmark::State& state) {
    PortalAndFloodStages(state, false, false);
}
void SetPortalStage(benchmark::State& state) {
    PortalAndFloodStages(state, true, false);
}
void ListFloodStage(benchmark::State& state) {
    PortalAndFloodStages(state, false, true);
}
// Input, then threads.
void SetPortalThreads(benchmark::State& state) {
    PortalAndFloodStages(state, true, false, static_cast<int>(state.range(1)));
    state.counters["threads"] = static_cast<double>(state.range(1));
}

// Corpus maps 0..2, then grids of 100, 1,000 and 10,000 brushes.
void Inputs(benchmark::internal::Benchmark* b) {
    for (int64_t input : {0, 1, 2, 100, 1000, 10000}) b->Arg(input);
    b->Unit(benchmark::kMillisecond);
}

// The slow stages run once per input.
void SlowInputs(benchmark::internal::Benchmark* b) {
    Inputs(b);
    b->Iterations(1);
}

BENCHMARK(ParseStage)->Apply(Inputs);
BENCHMARK(ListTreeStage)->Apply(Inputs);
BENCHMARK(SetTreeStage)->Apply(Inputs);
BENCHMARK(UniquePlaneStage)->Apply(Inputs);
BENCHMARK(ListPortalStage)->Apply(SlowInputs);
BENCHMARK(SetPortalStage)->Apply(SlowInputs);
BENCHMARK(ListFloodStage)->Apply(SlowInputs);
BENCHMARK(SetPortalThreads)
    ->ArgsProduct({{0, 1}, {1, 4, 15}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
