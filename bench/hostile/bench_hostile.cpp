// Hostile maps on the headless software device: the peak memory of a load
// against the file's size and its bitmaps' decoded size, and a load beside
// 10,000 other files against the same load in a folder of its own.
//
// Every case runs once per process state (peaks are process-wide), so run
// the program with --benchmark_filter to take one case at a time when
// comparing.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "map/mapwriter.h"
#include "platform/testing.h"
#include "tests/support/headless_app.h"
#include "tests/support/temp_drive.h"
#include "viewer/viewerapp.h"
#include "world/bsptree.h"

namespace fs = std::filesystem;

namespace {

CTexMapping FlatMapping() {
    CTexMapping m{};
    m.sAxis = CVector(1, 0, 0);
    m.tAxis = CVector(0, 0, 1);
    m.sScale = m.tScale = 0.25f;
    return m;
}

// One leaf under one node holding `faces` faces of `corners` vertices each
// (0: none), with a lightmap block per face when `lightmaps`.
CMapTables FlatMap(int faces, int corners, bool lightmaps) {
    CMapTables t;
    t.mappings = {FlatMapping()};
    t.textureNames = {"wall"};
    for (int i = 0; i < faces; ++i) {
        CMapWriterFace face{0, 0, {}};
        auto x = static_cast<float>(i % 1000);
        auto z = static_cast<float>(i / 1000);
        for (int c = 0; c < corners; ++c) {
            face.vertexIndices.push_back(static_cast<int32_t>(t.vertices.size()));
            t.vertices.emplace_back(x + (c == 1 || c == 2 ? 1.0f : 0.0f), 0.0f,
                                    z + (c >= 2 ? 1.0f : 0.0f));
        }
        t.faces.push_back(face);
    }
    t.leaves = {MakeLeafRecord(0, faces)};
    CPlane plane;
    plane.normal = CVector(0, 1, 0);
    plane.d = 5;
    t.nodes = {MakeNodeRecord(plane, LeafReference(0), 0)};
    if (lightmaps) t.lightmaps.assign(static_cast<size_t>(faces) * MAP_LIGHTMAP_BYTES, 0x70);
    return t;
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// An 8-bit run-length bitmap of side x side in about 2 KB: one run, then
// ends of lines, then the end of the picture. It decodes to the full size.
void WriteRunLengthBitmap(const fs::path& file, int side) {
    std::vector<uint8_t> data = {255, 1};
    for (int i = 0; i < 600; ++i) data.insert(data.end(), {0, 0});
    data.insert(data.end(), {0, 1});
    std::vector<uint8_t> bytes(54 + 1024, 0);
    auto put = [&](size_t at, uint32_t v, int n) { std::memcpy(&bytes[at], &v, n); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, static_cast<uint32_t>(bytes.size() + data.size()), 4);
    put(10, static_cast<uint32_t>(bytes.size()), 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(side), 4);
    put(22, static_cast<uint32_t>(side), 4);
    put(26, 1, 2);
    put(28, 8, 2);
    put(30, 1, 4);  // run-length, 8 bits
    put(34, static_cast<uint32_t>(data.size()), 4);
    bytes[54 + 4] = 0xFF;  // palette entry 1: blue
    bytes.insert(bytes.end(), data.begin(), data.end());
    WriteBytes(file, bytes);
}

// A field of the process's status in bytes, and the reset of its peak.
size_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return static_cast<size_t>(std::atoll(line.c_str() + std::strlen(field))) * 1024;
    return 0;
}
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A viewer on the headless device with drive C: at a folder of its own.
class CHostileViewer : public CViewerApp {
public:
    CHostileViewer() : drive(disk.folder) { StartHeadlessDevice(*this, config); }
    ~CHostileViewer() override {
        rootNode.Clear();
        Shutdown(31);
    }
    void Load(const std::string& windowsPath) {
        delete[] path;
        path = new char[windowsPath.size() + 1];
        std::memcpy(path, windowsPath.c_str(), windowsPath.size() + 1);
        LoadMap();
    }
    CTempDrive disk{"norvik_bench_hostile"};
    AppConfig config = DeviceConfig();
    fs::path drive;
};

CHostileViewer& Viewer() {
    static CHostileViewer viewer;
    return viewer;
}

struct CHostileCase {
    const char* name;
    // Writes the case below the drive; returns the map's Windows path and
    // the decoded size of the bitmaps it names (4 bytes a pixel).
    std::function<std::string(const fs::path& drive, double* bitmapBytes)> make;
};

const CHostileCase HOSTILE_CASES[] = {
    {"sparse_4GiB_lightmap_lump",
     [](const fs::path& drive, double*) {
         std::vector<uint8_t> image = WriteMapImage(FlatMap(1000, 4, true));
         MapHeader header;
         std::memcpy(&header, image.data(), sizeof(header));
         header.lumps[MAP_LUMP_LIGHTMAPS] = {static_cast<uint32_t>(image.size()), 0xF0000000u};
         std::memcpy(image.data(), &header, sizeof(header));
         WriteBytes(drive / "sparse.nvm", image);
         fs::resize_file(drive / "sparse.nvm", image.size() + 0xF0000000ull);
         return std::string("C:\\sparse.nvm");
     }},
    {"12_names_of_one_8192_rle_bitmap",
     [](const fs::path& drive, double* bitmapBytes) {
         CMapTables t = FlatMap(12, 4, true);
         t.textureNames = {"big", "BIG", "Big", "bIg", "biG", "BIg",
                           "bIG", "BiG", "big", "BIG", "Big", "bIg"};
         for (int i = 0; i < 12; ++i) t.faces[i].textureIndex = i;
         WriteMapFile("C:\\rle.nvm", t);
         WriteRunLengthBitmap(drive / "big.bmp", 8192);
         *bitmapBytes = 8192.0 * 8192.0 * 4;
         return std::string("C:\\rle.nvm");
     }},
    {"2M_faces_without_vertices",
     [](const fs::path&, double*) {
         WriteMapFile("C:\\empty_faces.nvm", FlatMap(2000000, 0, false));
         return std::string("C:\\empty_faces.nvm");
     }},
    {"1M_faces_of_two_vertices",
     [](const fs::path&, double*) {
         WriteMapFile("C:\\lines.nvm", FlatMap(1000000, 2, false));
         return std::string("C:\\lines.nvm");
     }},
    {"20000_names_without_bitmaps",
     [](const fs::path&, double*) {
         CMapTables t = FlatMap(1, 4, true);
         t.textureNames.clear();
         for (int i = 0; i < 20000; ++i) t.textureNames.push_back("missing" + std::to_string(i));
         WriteMapFile("C:\\names.nvm", t);
         return std::string("C:\\names.nvm");
     }},
    {"reference_100000_quads",
     [](const fs::path&, double*) {
         WriteMapFile("C:\\quads.nvm", FlatMap(100000, 4, true));
         return std::string("C:\\quads.nvm");
     }},
};

// One load of a hostile case in a process of its own, so that no earlier
// case's memory is reused: peak_MB is the resident peak of the load above
// the resident size before it; bound_x is that peak over the file's size
// plus its bitmaps' decoded size.
void BM_HostilePeak(benchmark::State& state) {
    const CHostileCase& c = HOSTILE_CASES[state.range(0)];
    state.SetLabel(c.name);
    struct CResult {
        double fileBytes, diskBytes, bitmapBytes, peakBytes, failed;
    } result{};
    for (auto _ : state) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            CResult measured{};
            {
                CHostileViewer viewer;
                std::string path = c.make(viewer.drive, &measured.bitmapBytes);
                struct stat st {};
                ::stat((viewer.drive / path.substr(3)).c_str(), &st);
                measured.fileBytes = static_cast<double>(st.st_size);
                measured.diskBytes = static_cast<double>(st.st_blocks) * 512;
                size_t before = StatusBytes("VmRSS:");
                ResetPeak();
                viewer.Load(path);
                measured.peakBytes =
                    static_cast<double>(StatusBytes("VmHWM:")) - static_cast<double>(before);
                measured.failed = viewer.GetLoadError().empty() ? 0 : 1;
            }
            ssize_t written = ::write(pipeEnds[1], &measured, sizeof(measured));
            ::_exit(written == sizeof(measured) ? 0 : 1);
        }
        ::close(pipeEnds[1]);
        ssize_t got = ::read(pipeEnds[0], &result, sizeof(result));
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (got != sizeof(result)) state.SkipWithError("the measuring process failed");
    }
    state.counters["file_MB"] = result.fileBytes / 1e6;
    state.counters["disk_MB"] = result.diskBytes / 1e6;
    state.counters["bitmaps_MB"] = result.bitmapBytes / 1e6;
    state.counters["peak_MB"] = result.peakBytes / 1e6;
    state.counters["bound_x"] = result.peakBytes / (result.fileBytes + result.bitmapBytes);
    state.counters["refused"] = result.failed;
}
BENCHMARK(BM_HostilePeak)
    ->DenseRange(0, static_cast<int>(std::size(HOSTILE_CASES)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The map of 20,000 names without bitmaps in a folder of its own and in a
// folder beside 10,000 other files, loaded in turn in every iteration so that
// both see the same machine: big_ms / small_ms is the ratio.
void BM_LoadBesideManyFiles(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    CHostileViewer& viewer = Viewer();
    CMapTables t = FlatMap(1, 4, true);
    t.textureNames.clear();
    for (int i = 0; i < 20000; ++i) t.textureNames.push_back("missing" + std::to_string(i));
    fs::create_directories(viewer.drive / "small");
    fs::create_directories(viewer.drive / "big");
    WriteMapFile("C:\\small\\names.nvm", t);
    WriteMapFile("C:\\big\\names.nvm", t);
    for (int i = 0; i < 10000; ++i)
        std::ofstream(viewer.drive / "big" / ("Other" + std::to_string(i) + ".BMP")) << "x";
    std::vector<double> ratios;
    double smallMs = 0, bigMs = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        viewer.Load("C:\\small\\names.nvm");
        Clock::time_point t1 = Clock::now();
        viewer.Load("C:\\big\\names.nvm");
        Clock::time_point t2 = Clock::now();
        double s = std::chrono::duration<double, std::milli>(t1 - t0).count();
        double b = std::chrono::duration<double, std::milli>(t2 - t1).count();
        smallMs += s;
        bigMs += b;
        ratios.push_back(b / s);
        state.PauseTiming();
        viewer.rootNode.Clear();
        state.ResumeTiming();
    }
    std::sort(ratios.begin(), ratios.end());
    double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["small_ms"] = smallMs / n;
    state.counters["big_ms"] = bigMs / n;
    state.counters["big/small_median"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    fs::remove_all(viewer.drive / "big");
    fs::remove_all(viewer.drive / "small");
}
BENCHMARK(BM_LoadBesideManyFiles)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
