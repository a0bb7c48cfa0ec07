// Vertex processing: untransformed vertices go through the combined world,
// view and projection matrix into clip space, where triangles that cross the
// view volume are clipped (Sutherland-Hodgman) against the near and far
// planes and a guard band around the viewport before the perspective divide.
// Screen-space vertices are only clipped against the guard band.
#include "platform/raster/pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Raster {
namespace {

// Geometry may reach this many viewport widths beyond the viewport before
// it is clipped; the rasterizer's scissor removes the rest cheaply.
constexpr float GUARD_BAND = 4.0f;

// A vertex in clip space with its attributes.
struct CClipVertex {
    float x, y, z, w;
    float u[RASTER_COORD_SETS], v[RASTER_COORD_SETS];
    float r, g, b, a;
};

constexpr int PLANE_COUNT = 6;
// Signed distance to each clipping plane; inside when >= 0.
float PlaneDistance(const CClipVertex& v, int plane) {
    switch (plane) {
        case 0:
            return v.z;  // near: z >= 0
        case 1:
            return v.w - v.z;  // far: z <= w
        case 2:
            return GUARD_BAND * v.w + v.x;  // left
        case 3:
            return GUARD_BAND * v.w - v.x;  // right
        case 4:
            return GUARD_BAND * v.w + v.y;  // bottom
        default:
            return GUARD_BAND * v.w - v.y;  // top
    }
}

unsigned OutCode(const CClipVertex& v) {
    unsigned code = 0;
    for (int p = 0; p < PLANE_COUNT; ++p)
        if (!(PlaneDistance(v, p) >= 0)) code |= 1u << p;
    return code;
}

CClipVertex Lerp(const CClipVertex& a, const CClipVertex& b, float t) {
    CClipVertex out;
    auto mix = [t](float p, float q) { return p + (q - p) * t; };
    out.x = mix(a.x, b.x);
    out.y = mix(a.y, b.y);
    out.z = mix(a.z, b.z);
    out.w = mix(a.w, b.w);
    for (int k = 0; k < RASTER_COORD_SETS; ++k) {
        out.u[k] = mix(a.u[k], b.u[k]);
        out.v[k] = mix(a.v[k], b.v[k]);
    }
    out.r = mix(a.r, b.r);
    out.g = mix(a.g, b.g);
    out.b = mix(a.b, b.b);
    out.a = mix(a.a, b.a);
    return out;
}

float ReadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class CProcessor {
public:
    CProcessor(const CRasterConfig& config, const CDrawCall& call, CRasterStats* stats)
        : cfg(config), dc(call), stats(stats) {}

    // Reads vertex i into clip space (transformed vertices: w = 1 / rhw and
    // x, y, z pre-multiplied by w so that the divide gives them back).
    CClipVertex Fetch(int i) const {
        const uint8_t* p = dc.vertices + static_cast<size_t>(i) * dc.layout.stride;
        CClipVertex v{};
        float x = ReadFloat(p), y = ReadFloat(p + 4), z = ReadFloat(p + 8);
        if (dc.layout.transformed) {
            float rhw = ReadFloat(p + 12);
            float w = rhw != 0 ? 1.0f / rhw : 1.0f;
            v.x = x * w;
            v.y = y * w;
            v.z = z * w;
            v.w = w;
        } else {
            const auto& m = dc.worldViewProjection;
            v.x = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
            v.y = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
            v.z = x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2];
            v.w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
        }
        uint32_t colour = dc.layout.diffuse >= 0 ? ReadU32(p + dc.layout.diffuse) : 0xFFFFFFFFu;
        v.a = static_cast<float>(colour >> 24);
        v.r = static_cast<float>((colour >> 16) & 0xFF);
        v.g = static_cast<float>((colour >> 8) & 0xFF);
        v.b = static_cast<float>(colour & 0xFF);
        for (int k = 0; k < RASTER_COORD_SETS; ++k) {
            int offset = dc.layout.texCoords[k];
            if (offset < 0) offset = dc.layout.texCoords[0];
            if (offset >= 0) {
                v.u[k] = ReadFloat(p + offset);
                v.v[k] = ReadFloat(p + offset + 4);
            }
        }
        return v;
    }

    CScreenVertex Project(const CClipVertex& c) const {
        CScreenVertex s;
        const CViewport& vp = dc.viewport;
        float invW = 1.0f / c.w;
        if (dc.layout.transformed) {
            s.x = c.x * invW;
            s.y = c.y * invW;
            s.z = c.z * invW;
        } else {
            s.x = vp.x + (c.x * invW + 1.0f) * 0.5f * vp.width;
            s.y = vp.y + (1.0f - c.y * invW) * 0.5f * vp.height;
            s.z = vp.minZ + c.z * invW * (vp.maxZ - vp.minZ);
        }
        s.invW = invW;
        for (int k = 0; k < RASTER_COORD_SETS; ++k) {
            s.uw[k] = c.u[k] * invW;
            s.vw[k] = c.v[k] * invW;
        }
        s.r = c.r;
        s.g = c.g;
        s.b = c.b;
        s.a = c.a;
        return s;
    }

    unsigned Code(const CClipVertex& v) const {
        if (!dc.layout.transformed) return OutCode(v);
        // Screen-space vertices: only the guard band around the target.
        float w = v.w;
        unsigned code = 0;
        float limit = GUARD_BAND * 4096.0f;
        if (!(v.x >= -limit * w)) code |= 4;
        if (!(v.x <= limit * w)) code |= 8;
        if (!(v.y >= -limit * w)) code |= 16;
        if (!(v.y <= limit * w)) code |= 32;
        if (!(w > 0)) code |= 1;
        return code;
    }

    float Distance(const CClipVertex& v, int plane) const {
        if (!dc.layout.transformed) return PlaneDistance(v, plane);
        float limit = GUARD_BAND * 4096.0f;
        switch (plane) {
            case 0:
                return v.w;
            case 1:
                return 1.0f;
            case 2:
                return limit * v.w + v.x;
            case 3:
                return limit * v.w - v.x;
            case 4:
                return limit * v.w + v.y;
            default:
                return limit * v.w - v.y;
        }
    }

    static bool Finite(const CClipVertex& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
    }

    void Triangle(const CClipVertex& a, const CClipVertex& b, const CClipVertex& c) {
        if (!Finite(a) || !Finite(b) || !Finite(c)) return;
        unsigned ca = Code(a), cb = Code(b), cc = Code(c);
        if (ca & cb & cc) return;  // wholly outside one plane
        if (cfg.wireframe) {
            // Only the triangle's own edges, each clipped as a line: the
            // edges that clipping adds are not edges of the geometry.
            if (cfg.cull != Cull::NONE) {
                // The homogeneous determinant has the sign of the visible
                // part's screen area even when a vertex is behind the eye;
                // the viewport turns y over for untransformed vertices.
                double det = static_cast<double>(a.x) *
                                 (static_cast<double>(b.y) * c.w - static_cast<double>(b.w) * c.y) -
                             static_cast<double>(a.y) *
                                 (static_cast<double>(b.x) * c.w - static_cast<double>(b.w) * c.x) +
                             static_cast<double>(a.w) *
                                 (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x);
                double area = dc.layout.transformed ? det : -det;
                if (area == 0 || (cfg.cull == Cull::CW && area > 0) ||
                    (cfg.cull == Cull::CCW && area < 0))
                    return;
            }
            if (stats) ++stats->triangles;
            Line(a, b);
            Line(b, c);
            Line(c, a);
            return;
        }
        if (!(ca | cb | cc)) {
            DrawTriangle(cfg, Project(a), Project(b), Project(c), stats);
            return;
        }
        // Clip the polygon plane by plane. A triangle gains at most one
        // vertex per plane; rounding can make the polygon slightly concave
        // and add more, so the buffers have room to spare and a polygon
        // that would outgrow them is dropped.
        constexpr int CAPACITY = 4 * (3 + PLANE_COUNT);
        CClipVertex bufferA[CAPACITY], bufferB[CAPACITY];
        CClipVertex* in = bufferA;
        CClipVertex* out = bufferB;
        in[0] = a;
        in[1] = b;
        in[2] = c;
        int count = 3;
        unsigned planes = ca | cb | cc;
        for (int p = 0; p < PLANE_COUNT && count >= 3; ++p) {
            if (!(planes & (1u << p))) continue;
            int n = 0;
            if (2 * count > CAPACITY) return;
            for (int i = 0; i < count; ++i) {
                const CClipVertex& s = in[i];
                const CClipVertex& e = in[(i + 1) % count];
                float ds = Distance(s, p), de = Distance(e, p);
                bool sIn = ds >= 0, eIn = de >= 0;
                if (sIn) out[n++] = s;
                if (sIn != eIn) out[n++] = Lerp(s, e, ds / (ds - de));
            }
            std::swap(in, out);
            count = n;
        }
        if (count < 3) return;
        CScreenVertex first = Project(in[0]);
        CScreenVertex previous = Project(in[1]);
        for (int i = 2; i < count; ++i) {
            CScreenVertex next = Project(in[i]);
            DrawTriangle(cfg, first, previous, next, stats);
            previous = next;
        }
    }

    void Line(const CClipVertex& a, const CClipVertex& b) {
        if (!Finite(a) || !Finite(b)) return;
        CClipVertex s = a, e = b;
        for (int p = 0; p < PLANE_COUNT; ++p) {
            float ds = Distance(s, p), de = Distance(e, p);
            if (ds < 0 && de < 0) return;
            if (ds < 0)
                s = Lerp(s, e, ds / (ds - de));
            else if (de < 0)
                e = Lerp(s, e, ds / (ds - de));
        }
        if (lines)
            lines->Add(Project(s), Project(e));
        else
            DrawLine(cfg, Project(s), Project(e), stats);
    }

    int Index(int i) const { return dc.indices ? dc.indices[i] : i; }

    void Run() {
        int count = dc.indices ? dc.indexCount : dc.vertexCount;
        // Lines of the whole call, and wireframe edges, are shaded together.
        bool triangles = dc.topology == Topology::TRIANGLE_LIST ||
                         dc.topology == Topology::TRIANGLE_STRIP ||
                         dc.topology == Topology::TRIANGLE_FAN;
        if (dc.topology == Topology::LINE_LIST || dc.topology == Topology::LINE_STRIP ||
            (triangles && cfg.wireframe))
            lines.emplace(cfg, stats);
        auto fetch = [&](int i) { return Fetch(Index(i)); };
        switch (dc.topology) {
            case Topology::TRIANGLE_LIST:
                for (int i = 0; i + 2 < count; i += 3)
                    Triangle(fetch(i), fetch(i + 1), fetch(i + 2));
                break;
            case Topology::TRIANGLE_STRIP:
                for (int i = 0; i + 2 < count; ++i) {
                    // Every other triangle is reversed to keep one winding.
                    if (i & 1)
                        Triangle(fetch(i + 1), fetch(i), fetch(i + 2));
                    else
                        Triangle(fetch(i), fetch(i + 1), fetch(i + 2));
                }
                break;
            case Topology::TRIANGLE_FAN: {
                if (count < 3) break;
                CClipVertex centre = fetch(0);
                CClipVertex previous = fetch(1);
                for (int i = 2; i < count; ++i) {
                    CClipVertex next = fetch(i);
                    Triangle(centre, previous, next);
                    previous = next;
                }
                break;
            }
            case Topology::LINE_LIST:
                for (int i = 0; i + 1 < count; i += 2) Line(fetch(i), fetch(i + 1));
                break;
            case Topology::LINE_STRIP:
                for (int i = 0; i + 1 < count; ++i) Line(fetch(i), fetch(i + 1));
                break;
            case Topology::POINT_LIST:
                for (int i = 0; i < count; ++i) {
                    CClipVertex v = fetch(i);
                    if (Code(v)) continue;
                    CScreenVertex s = Project(v);
                    CScreenVertex e = s;
                    e.x += 1.0f;
                    DrawLine(cfg, s, e, stats);
                }
                break;
        }
    }

private:
    const CRasterConfig& cfg;
    const CDrawCall& dc;
    CRasterStats* stats;
    std::optional<CLineBatch> lines;  // shaded when the processor goes
};

// Worker threads that run the bands of a draw call; the calling thread
// runs band 0 and waits for the others. Waiting spins for a short while
// first, since draw calls come in quick succession.
class CBandPool {
public:
    ~CBandPool() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            stopping = true;
            generation.fetch_add(1);
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
    }

    void Run(int bands, const std::function<void(int)>& work) {
        while (static_cast<int>(workers.size()) < bands - 1) {
            int index = static_cast<int>(workers.size()) + 1;
            workers.emplace_back([this, index] { Work(index); });
        }
        {
            std::lock_guard<std::mutex> hold(mutex);
            job = &work;
            jobBands = bands;
            pending.store(bands - 1);
            generation.fetch_add(1);
        }
        wake.notify_all();
        work(0);
        Spin([&] { return pending.load() == 0; });
        std::unique_lock<std::mutex> hold(mutex);
        finished.wait(hold, [&] { return pending.load() == 0; });
        job = nullptr;
    }

private:
    static constexpr std::chrono::microseconds SPIN_TIME{1000};

    template <class Ready>
    static void Spin(Ready ready) {
        auto until = std::chrono::steady_clock::now() + SPIN_TIME;
        while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }

    void Work(int index) {
        uint64_t seen = 0;
        for (;;) {
            Spin([&] { return generation.load() != seen; });
            const std::function<void(int)>* work = nullptr;
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [&] { return generation.load() != seen; });
                seen = generation.load();
                if (stopping) return;
                if (index < jobBands) work = job;
            }
            if (!work) continue;
            (*work)(index);
            if (pending.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> hold(mutex);
                finished.notify_one();
            }
        }
    }

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::atomic<uint64_t> generation{0};
    std::atomic<int> pending{0};
    const std::function<void(int)>* job = nullptr;
    int jobBands = 0;
    bool stopping = false;
};

int drawThreads = 0;  // 0: not yet read from the environment

}  // namespace

void SetDrawThreads(int threads) {
    drawThreads = std::clamp(threads, 1, RASTER_MAX_THREADS);
}

int DrawThreads() {
    if (drawThreads == 0) {
        const char* value = std::getenv("NORVIK_RASTER_THREADS");
        SetDrawThreads(value ? std::atoi(value) : 1);
    }
    return drawThreads;
}

bool CVertexLayout::From(uint32_t fvf, CVertexLayout* layout) {
    CVertexLayout l;
    int offset = 0;
    switch (fvf & 0x00E) {
        case 0x002:
            offset = 12;
            break;  // XYZ
        case 0x004:
            offset = 16;  // XYZRHW
            l.transformed = true;
            break;
        default:
            return false;
    }
    if (fvf & 0x010) offset += 12;  // normal
    if (fvf & 0x020) offset += 4;   // reserved
    if (fvf & 0x040) {
        l.diffuse = offset;
        offset += 4;
    }
    if (fvf & 0x080) offset += 4;  // specular
    int sets = static_cast<int>((fvf >> 8) & 0xF);
    if (sets > 8) return false;
    for (int k = 0; k < sets; ++k) {
        if (k < RASTER_COORD_SETS) l.texCoords[k] = offset;
        offset += 8;
    }
    if (fvf & ~0xFFFu) return false;
    l.stride = offset;
    *layout = l;
    return true;
}

void Draw(const CRasterConfig& config, const CDrawCall& call, CRasterStats* stats) {
    int threads = DrawThreads();
    // Lines and wireframe edges are too few pixels to be worth sharing out.
    bool filled = !config.wireframe && (call.topology == Topology::TRIANGLE_LIST ||
                                        call.topology == Topology::TRIANGLE_STRIP ||
                                        call.topology == Topology::TRIANGLE_FAN);
    if (threads <= 1 || !filled) {
        CProcessor(config, call, stats).Run();
        return;
    }
    static CBandPool pool;
    PrepareShared(config);
    CRasterStats bandStats[RASTER_MAX_THREADS];
    pool.Run(threads, [&](int band) {
        CRasterConfig cfg = config;
        cfg.bandCount = threads;
        cfg.band = band;
        CProcessor(cfg, call, &bandStats[band]).Run();
    });
    if (!stats) return;
    // Every band sees every triangle; the pixels are split between them.
    stats->triangles += bandStats[0].triangles;
    for (int band = 0; band < threads; ++band) {
        stats->fragments += bandStats[band].fragments;
        stats->pixels += bandStats[band].pixels;
    }
}

}  // namespace Raster
