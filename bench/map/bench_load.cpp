// LoadMap of a generated map of 10,000 faces on the headless software
// device: faces loaded per millisecond, how much of a load goes into making
// and painting the 16 x 16 lightmaps, and a load against reading the same
// file into memory (the goal is a load within 4 reads).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "map/mapreader.h"
#include "map/mapwriter.h"
#include "platform/gdi.h"
#include "platform/testing.h"
#include "tests/support/bitmaps.h"
#include "tests/support/headless_app.h"
#include "tests/support/temp_drive.h"
#include "viewer/viewerapp.h"
#include "world/bsptree.h"
#include "world/texturesize.h"

namespace {

constexpr int BENCH_LEAVES = 100;
constexpr int BENCH_FACES_PER_LEAF = 100;
constexpr int BENCH_FACES = BENCH_LEAVES * BENCH_FACES_PER_LEAF;

// Leaves lo ... hi - 1 under one subtree split at x = middle; returns the
// reference to it.
int32_t AddSubtree(CMapTables& t, int lo, int hi) {
    if (hi - lo == 1) return LeafReference(lo);
    int middle = (lo + hi) / 2;
    auto index = static_cast<int32_t>(t.nodes.size());
    t.nodes.push_back({});
    int32_t back = AddSubtree(t, lo, middle);
    int32_t front = AddSubtree(t, middle, hi);
    CPlane plane;
    plane.normal = CVector(1, 0, 0);
    plane.d = -static_cast<float>(middle * 10);
    t.nodes[index] = MakeNodeRecord(plane, front, back);
    return NodeReference(index);
}

// 100 leaves of 100 quads each in a balanced tree; every leaf sees its
// neighbours two to either side; four textures.
CMapTables GeneratedMap() {
    CMapTables t;
    CTexMapping m{};
    m.sAxis = CVector(1, 0, 0);
    m.tAxis = CVector(0, 0, 1);
    m.sScale = 0.25f;
    m.tScale = 0.25f;
    t.mappings = {m};
    t.textureNames = {"stone", "wood", "metal", "tile"};
    for (int leaf = 0; leaf < BENCH_LEAVES; ++leaf) {
        t.leaves.push_back(MakeLeafRecord(leaf * BENCH_FACES_PER_LEAF, BENCH_FACES_PER_LEAF));
        for (int f = 0; f < BENCH_FACES_PER_LEAF; ++f) {
            float x = static_cast<float>(leaf * 10 + (f % 10));
            float z = static_cast<float>(f / 10);
            auto base = static_cast<int32_t>(t.vertices.size());
            t.vertices.insert(t.vertices.end(),
                              {{x, 0, z}, {x + 1, 0, z}, {x + 1, 0, z + 1}, {x, 0, z + 1}});
            t.faces.push_back({0, f % 4, {base, base + 1, base + 2, base + 3}});
        }
    }
    t.lightmaps.resize(static_cast<size_t>(BENCH_FACES) * MAP_LIGHTMAP_BYTES);
    for (size_t i = 0; i < t.lightmaps.size(); ++i) t.lightmaps[i] = static_cast<uint8_t>(i * 31);
    AddSubtree(t, 0, BENCH_LEAVES);
    for (int i = 0; i < BENCH_LEAVES; ++i)
        for (int j = std::max(0, i - 2); j <= std::min(BENCH_LEAVES - 1, i + 2); ++j)
            SetVisible(t.visibility, BENCH_LEAVES, i, j);
    return t;
}

// A viewer on the headless software device with the generated map on drive C:.
class CBenchViewer : public CViewerApp {
public:
    CBenchViewer() : drive("norvik_bench_map") {
        for (const char* name : {"stone", "wood", "metal", "tile"})
            WriteFlatBitmap(drive.folder / (std::string(name) + ".bmp"), 64);
        WriteMapFile("C:\\generated.nvm", GeneratedMap());
        config = DeviceConfig();
        StartHeadlessDevice(*this, config);
        const char* mapPath = "C:\\generated.nvm";
        path = new char[std::strlen(mapPath) + 1];
        std::strcpy(path, mapPath);
    }
    ~CBenchViewer() override {
        rootNode.Clear();
        Shutdown(31);
    }
    CTempDrive drive;
    AppConfig config;
};

CBenchViewer& Viewer() {
    static CBenchViewer viewer;
    return viewer;
}

// The whole file into `bytes` through the file layer, as a load's floor.
void ReadFileInto(const char* name, std::vector<uint8_t>& bytes) {
    HANDLE file =
        CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        bytes.clear();
        return;
    }
    bytes.resize(GetFileSize(file, nullptr));
    DWORD got = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
    bytes.resize(got);
    CloseHandle(file);
}

// The same into a new buffer.
std::vector<uint8_t> ReadWholeFile(const char* name) {
    std::vector<uint8_t> bytes;
    ReadFileInto(name, bytes);
    return bytes;
}

void SetFaceRate(benchmark::State& state) {
    state.counters["faces_per_ms"] = benchmark::Counter(
        static_cast<double>(BENCH_FACES) * static_cast<double>(state.iterations()) / 1000.0,
        benchmark::Counter::kIsRate);
}

// The whole load: read, textures, tree, lightmaps.
void BM_LoadMap(benchmark::State& state) {
    CBenchViewer& viewer = Viewer();
    for (auto _ : state) {
        viewer.LoadMap();
        state.PauseTiming();
        viewer.rootNode.Clear();
        state.ResumeTiming();
    }
    SetFaceRate(state);
}
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond);

// Reading the generated file into memory alone.
void BM_ReadFile(benchmark::State& state) {
    Viewer();  // writes the file
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<uint8_t> data = ReadWholeFile("C:\\generated.nvm");
        benchmark::DoNotOptimize(data.data());
        bytes = data.size();
    }
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

// LoadMap of the viewer's map against a read of the same file, alternating
// in every iteration so that both see the same machine: load_ms / read_ms is
// the ratio. The read takes a new buffer, as a reader would; a second read
// into a buffer kept from the first iteration (no allocation, no page
// faults) gives the stricter load/read_kept.
void TimeLoadAgainstRead(benchmark::State& state, CBenchViewer& viewer) {
    using Clock = std::chrono::steady_clock;
    double readMs = 0, readKeptMs = 0, loadMs = 0;
    bool loaded = true;
    std::vector<uint8_t> kept;
    ReadFileInto(viewer.path, kept);
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        std::vector<uint8_t> data = ReadWholeFile(viewer.path);
        benchmark::DoNotOptimize(data.data());
        Clock::time_point t1 = Clock::now();
        ReadFileInto(viewer.path, kept);
        benchmark::DoNotOptimize(kept.data());
        Clock::time_point t2 = Clock::now();
        viewer.LoadMap();
        Clock::time_point t3 = Clock::now();
        loaded = loaded && viewer.GetLoadError().empty();
        readMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        readKeptMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        loadMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
        state.PauseTiming();
        viewer.rootNode.Clear();
        state.ResumeTiming();
    }
    if (!loaded) state.SkipWithError("LoadMap failed");
    double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["read_ms"] = readMs / n;
    state.counters["read_kept_ms"] = readKeptMs / n;
    state.counters["load_ms"] = loadMs / n;
    state.counters["load/read"] = readMs > 0 ? loadMs / readMs : 0;
    state.counters["load/read_kept"] = readKeptMs > 0 ? loadMs / readKeptMs : 0;
}

void BM_LoadOverRead(benchmark::State& state) {
    TimeLoadAgainstRead(state, Viewer());
}
BENCHMARK(BM_LoadOverRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A compiled map named by NORVIK_BENCH_NVM (such as e3m4, 55 MB) copied to
// drive C: and timed as above; skipped without the variable. For one core:
//   NORVIK_BENCH_NVM=/tmp/e3m4.nvm taskset -c 0 build/bench/map/bench_map
//   --benchmark_filter=LargeMap
void BM_LoadLargeMap(benchmark::State& state) {
    const char* source = std::getenv("NORVIK_BENCH_NVM");
    if (!source || !*source) {
        state.SkipWithError("NORVIK_BENCH_NVM names no map");
        return;
    }
    CBenchViewer& viewer = Viewer();
    std::error_code error;
    std::filesystem::copy_file(source, viewer.drive.folder / "large.nvm",
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        state.SkipWithError("cannot copy the map");
        return;
    }
    char* generated = viewer.path;
    char large[] = "C:\\large.nvm";
    viewer.path = large;
    TimeLoadAgainstRead(state, viewer);
    viewer.path = generated;
}
BENCHMARK(BM_LoadLargeMap)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same tables built into a tree without lightmaps: what a load costs
// besides them.
void BM_ReadAndBuildWithoutLightmaps(benchmark::State& state) {
    Viewer();  // writes the file
    for (auto _ : state) {
        CMapContents map;
        ReadMapFile("C:\\generated.nvm", map);
        CTextureSizeIndex sizes;
        for (size_t i = 0; i < map.textureNames.size(); ++i)
            sizes.InsertOrFind(map.textureNames[i], static_cast<int32_t>(i), 64, 64);
        CBspNode root;
        BuildWorld(root, map, &sizes, nullptr);
        root.Clear();
    }
    SetFaceRate(state);
}
BENCHMARK(BM_ReadAndBuildWithoutLightmaps)->Unit(benchmark::kMillisecond);

// The lightmaps of one load alone: 10,000 textures made and painted in sets
// of 100 (one leaf's) like a blank model, as a load makes them.
void BM_Lightmaps(benchmark::State& state) {
    CBenchViewer& viewer = Viewer();
    std::vector<uint8_t> block(MAP_LIGHTMAP_BYTES, 0x60);
    CTexture model;
    model.SetStage(1);
    model.CreateFromMemory(&viewer, 16, 16, nullptr, 0);
    std::vector<const BYTE*> blocks(BENCH_FACES_PER_LEAF, block.data());
    for (auto _ : state) {
        std::unique_ptr<CTexture[]> lightmaps(new CTexture[BENCH_FACES]);
        std::vector<CTexture*> set;
        for (int leaf = 0; leaf < BENCH_LEAVES; ++leaf) {
            set.clear();
            for (int i = 0; i < BENCH_FACES_PER_LEAF; ++i) {
                CTexture& lightmap = lightmaps[leaf * BENCH_FACES_PER_LEAF + i];
                lightmap.SetStage(1);
                set.push_back(&lightmap);
            }
            CTexture::CreateRgbSetLike(&viewer, model, set.data(), blocks.data(), set.size());
        }
        state.PauseTiming();
        lightmaps.reset();
        state.ResumeTiming();
    }
    SetFaceRate(state);
}
BENCHMARK(BM_Lightmaps)->Unit(benchmark::kMillisecond);

// Painting one lightmap through 256 SetPixel calls, the way it was painted.
struct CPaintJob {
    CTexture lightmap;
    std::vector<uint8_t> block = std::vector<uint8_t>(MAP_LIGHTMAP_BYTES);
    CPaintJob() {
        lightmap.CreateFromMemory(&Viewer(), 16, 16, nullptr, 0);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    }
};

void BM_PaintOneLightmapBySetPixel(benchmark::State& state) {
    CPaintJob job;
    CTexture& lightmap = job.lightmap;
    const std::vector<uint8_t>& block = job.block;
    for (auto _ : state) {
        HDC dc = lightmap.GetDC();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t* t = &block[(y * 16 + x) * 3];
                SetPixel(dc, x, y, RGB(t[0], t[1], t[2]));
            }
        lightmap.ReleaseDC(dc);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_PaintOneLightmapBySetPixel);

// The calls of one lightmap apart, for a cost per call: making its texture
// (staging surface, format choice, texture surface, copy), a device context
// on it, and one SetPixel.
void BM_MakeOneLightmapTexture(benchmark::State& state) {
    CBenchViewer& viewer = Viewer();
    CTexture lightmap;
    for (auto _ : state) {
        lightmap.SetStage(1);
        benchmark::DoNotOptimize(lightmap.CreateFromMemory(&viewer, 16, 16, nullptr, 0));
        lightmap.ReleaseSurface();
    }
}
BENCHMARK(BM_MakeOneLightmapTexture);

void BM_LightmapDcPair(benchmark::State& state) {
    CBenchViewer& viewer = Viewer();
    CTexture lightmap;
    lightmap.CreateFromMemory(&viewer, 16, 16, nullptr, 0);
    for (auto _ : state) {
        HDC dc = lightmap.GetDC();
        benchmark::DoNotOptimize(dc);
        lightmap.ReleaseDC(dc);
    }
}
BENCHMARK(BM_LightmapDcPair);

void BM_SetPixelOnLightmap(benchmark::State& state) {
    CBenchViewer& viewer = Viewer();
    CTexture lightmap;
    lightmap.CreateFromMemory(&viewer, 16, 16, nullptr, 0);
    HDC dc = lightmap.GetDC();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SetPixel(dc, i & 15, (i >> 4) & 15, static_cast<COLORREF>(i)));
        ++i;
    }
    lightmap.ReleaseDC(dc);
}
BENCHMARK(BM_SetPixelOnLightmap);

}  // namespace

BENCHMARK_MAIN();
