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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Takes the screen-space triangles and lines of a draw call instead of
// drawing them.
class CPrimitiveSink {
public:
    virtual void Add(const CScreenVertex& a, const CScreenVertex& b, const CScreenVertex& c) = 0;
    virtual void AddLine(const CScreenVertex& a, const CScreenVertex& b) = 0;

protected:
    ~CPrimitiveSink() = default;
};

class CProcessor {
public:
    CProcessor(const CRasterConfig& config, const CDrawCall& call, CRasterStats* stats,
               CPrimitiveSink* sink = nullptr)
        : cfg(config), dc(call), stats(stats), sink(sink) {}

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
            Emit(Project(a), Project(b), Project(c));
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
            Emit(first, previous, next);
            previous = next;
        }
    }

    void Emit(const CScreenVertex& a, const CScreenVertex& b, const CScreenVertex& c) {
        if (sink)
            sink->Add(a, b, c);
        else
            DrawTriangle(cfg, a, b, c, stats);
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
        if (sink)
            sink->AddLine(Project(s), Project(e));
        else if (lines)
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
        if (!sink && (dc.topology == Topology::LINE_LIST || dc.topology == Topology::LINE_STRIP ||
                      (triangles && cfg.wireframe)))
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
                    if (sink)
                        sink->AddLine(s, e);
                    else
                        DrawLine(cfg, s, e, stats);
                }
                break;
        }
    }

private:
    const CRasterConfig& cfg;
    const CDrawCall& dc;
    CRasterStats* stats;
    CPrimitiveSink* sink;
    std::optional<CLineBatch> lines;  // shaded when the processor goes
};

// Worker threads that share a job with the calling thread. The job hands
// out its own pieces (whoever asks next takes the next piece), so it is done
// when the calling thread runs out of pieces and the workers still busy with
// one are through. A worker that was woken but got no core before then
// (common on a loaded machine) is not waited for: it finds the job closed and
// goes back to waiting. After a job of triangles or lines a worker spins for
// a short while before it sleeps, since more work follows soon. A job of
// fills alone (clears, a static screen) is shared only with workers that are
// still spinning: it wakes none and starts no spin, so an idle program keeps
// no core busy.
class CWorkerPool {
public:
    ~CWorkerPool() {
        stopping.store(true);
        for (size_t i = 0; i < workers.size(); ++i) Wake(static_cast<int>(i) + 1);
        for (std::thread& t : workers) t.join();
    }

    // Runs work(0) on this thread and work(i), 0 < i < bands, on each worker
    // that joins while the job is open (with awakeOnly only spinning workers
    // are asked). Each runs at most once a job.
    void Run(int bands, bool awakeOnly, const std::function<void(int)>& work) {
        bands = std::clamp(bands, 1, RASTER_MAX_THREADS);
        while (!awakeOnly && static_cast<int>(workers.size()) < bands - 1) {
            int index = static_cast<int>(workers.size()) + 1;
            workers.emplace_back([this, index] { Work(index); });
        }
        bands = std::min(bands, static_cast<int>(workers.size()) + 1);
        int given[RASTER_MAX_THREADS], count = 0;
        for (int i = 1; i < bands; ++i)
            if (!awakeOnly || slots[i].spinning.load()) given[count++] = i;
        job = &work;
        jobBands = bands;
        jobSpins.store(!awakeOnly);
        // Opens the job: a new generation, nobody in it yet.
        generation = (generation + 1) & GENERATION_MASK;
        state.store(generation << GENERATION_SHIFT);
        for (int k = 0; k < count; ++k) Wake(given[k]);
        work(0);
        uint64_t before = state.fetch_or(CLOSED);
        if ((before & PARTICIPANTS) == 0) return;
        auto idle = [&] { return (state.load() & PARTICIPANTS) == 0; };
        Spin(std::chrono::steady_clock::now() + SPIN_TIME, idle);
        std::unique_lock<std::mutex> hold(doneMutex);
        finished.wait(hold, idle);
    }

private:
    static constexpr std::chrono::microseconds SPIN_TIME{1000};
    // The job's state word: its generation, whether it is closed, and how
    // many workers are in it.
    static constexpr int GENERATION_SHIFT = 32;
    static constexpr uint64_t GENERATION_MASK = 0xFFFFFFFFu;
    static constexpr uint64_t CLOSED = uint64_t{1} << 31;
    static constexpr uint64_t PARTICIPANTS = CLOSED - 1;

    struct CSlot {
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<uint32_t> ticket{0};  // one more for every job given
        std::atomic<bool> spinning{false};
    };

    template <class Ready>
    static void Spin(std::chrono::steady_clock::time_point until, Ready ready) {
        while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }

    void Wake(int index) {
        CSlot& slot = slots[index];
        {
            std::lock_guard<std::mutex> hold(slot.mutex);
            slot.ticket.fetch_add(1);
        }
        slot.wake.notify_one();
    }

    // Joins the open job unless it is closed or this worker was in it
    // already; the job and its fields stay put while anyone is in it.
    bool Join(uint64_t* last) {
        uint64_t now = state.load();
        do {
            if ((now & CLOSED) || (now >> GENERATION_SHIFT) == *last) return false;
        } while (!state.compare_exchange_weak(now, now + 1));
        *last = now >> GENERATION_SHIFT;
        return true;
    }

    void Leave() {
        uint64_t before = state.fetch_sub(1);
        if ((before & CLOSED) && (before & PARTICIPANTS) == 1) {
            std::lock_guard<std::mutex> hold(doneMutex);
            finished.notify_one();
        }
    }

    void Work(int index) {
        CSlot& slot = slots[index];
        uint32_t seen = 0;
        uint64_t last = GENERATION_MASK + 1;  // no job yet
        // The spin after real work ends here; a job of fills taken while
        // spinning does not move it.
        std::chrono::steady_clock::time_point spinUntil{};
        for (;;) {
            slot.spinning.store(true);
            Spin(spinUntil, [&] { return slot.ticket.load() != seen; });
            slot.spinning.store(false);
            {
                std::unique_lock<std::mutex> hold(slot.mutex);
                slot.wake.wait(hold, [&] { return slot.ticket.load() != seen; });
                seen = slot.ticket.load();
            }
            if (stopping.load()) return;
            bool spins = jobSpins.load();
            if (Join(&last)) {
                spins = jobSpins.load();
                if (index < jobBands) (*job)(index);
                Leave();
            }
            if (spins) spinUntil = std::chrono::steady_clock::now() + SPIN_TIME;
        }
    }

    std::vector<std::thread> workers;
    CSlot slots[RASTER_MAX_THREADS];
    std::mutex doneMutex;
    std::condition_variable finished;
    std::atomic<uint64_t> state{CLOSED};
    uint64_t generation = 0;  // the calling thread's alone
    std::atomic<bool> stopping{false};
    // Written before the job opens and read by workers that joined it.
    const std::function<void(int)>* job = nullptr;
    int jobBands = 0;
    std::atomic<bool> jobSpins{false};
};

// Writes `bytes` bytes (a multiple of 2) of a pattern that repeats every 4
// bytes (one 32-bit pixel, two 16-bit ones, a float), 16 bytes at a time.
void FillPattern(uint8_t* out, size_t bytes, uint32_t pattern) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i wide = _mm_set1_epi32(static_cast<int>(pattern));
    for (; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), wide);
#endif
    for (; i + 4 <= bytes; i += 4) std::memcpy(out + i, &pattern, 4);
    if (i < bytes) std::memcpy(out + i, &pattern, 2);
}

void FillRows(const CFill& f, int y0, int y1) {
    int first = std::max(f.y0, y0), last = std::min(f.y1, y1);
    size_t width = static_cast<size_t>(f.x1 - f.x0);
    uint32_t pattern = f.value;
    int bytes = f.bytesPerPixel;
    if (f.isDepth) {
        std::memcpy(&pattern, &f.depth, 4);
        bytes = 4;
    } else if (bytes == 2) {
        pattern = (f.value & 0xFFFF) * 0x00010001u;
    }
    for (int y = first; y < last; ++y) {
        uint8_t* row = f.base + static_cast<ptrdiff_t>(y) * f.pitch;
        if (bytes == 2 || bytes == 4) {
            FillPattern(row + static_cast<size_t>(f.x0) * static_cast<size_t>(bytes),
                        width * static_cast<size_t>(bytes), pattern);
            continue;
        }
        for (int x = f.x0; x < f.x1; ++x)
            for (int k = 0; k < bytes; ++k)
                row[x * bytes + k] = static_cast<uint8_t>(f.value >> (8 * k));
    }
}

// The triangles, lines and fills of a frame, set up as they arrive and
// drawn when the frame's pixels are needed: each is binned into the strips
// of rows it covers, and the draw threads take whole strips, drawing each
// strip's work in the order it came (lines clipped to the strip's rows).
// Every row is drawn as one thread draws it, so the pixels and counts are
// those of one thread.
CWorkerPool& Pool();

class CDeferredFrame final : public CPrimitiveSink {
public:
    static constexpr int STRIP_SHIFT = 4;  // 16 rows a strip
    // A frame that is never finished (no EndScene, no read of its pixels)
    // is drawn in parts of this many commands, so that what waits stays
    // bounded (about 60 MB of triangles).
    static constexpr size_t MAX_PENDING = size_t{1} << 17;

    size_t Pending() const { return commands.size(); }

    void Draw(const CRasterConfig& config, const CDrawCall& call, CRasterStats* stats) {
        PrepareShared(config);
        int target = -1;
        if (stats) {
            auto found = std::find(targets.begin(), targets.end(), stats);
            target = static_cast<int>(found - targets.begin());
            if (found == targets.end()) targets.push_back(stats);
        }
        calls.push_back({config, stats, target});
        CProcessor(config, call, stats, this).Run();
        // A call that drew nothing leaves no record behind.
        if (commands.empty() || commands.back().call != calls.size() - 1) calls.pop_back();
    }

    void Add(const CScreenVertex& a, const CScreenVertex& b, const CScreenVertex& c) override {
        MakeRoom(true);
        const CCall& call = calls.back();
        triangles.emplace_back();
        if (!PrepareTriangle(call.cfg, a, b, c, &triangles.back(), call.stats)) {
            triangles.pop_back();
            return;
        }
        const CPreparedTriangle& t = triangles.back();
        Bin(t.yStart, t.yEnd,
            {static_cast<uint32_t>(triangles.size() - 1), static_cast<uint32_t>(calls.size() - 1),
             TRIANGLE});
    }

    void AddLine(const CScreenVertex& a, const CScreenVertex& b) override {
        MakeRoom(true);
        const CCall& call = calls.back();
        // A line's pixels lie in the rows of its end points' floors (the end
        // excluded); one row more each way for rounding.
        float top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
        if (!(top >= -LINE_LIMIT && bottom <= LINE_LIMIT)) return;
        int first = std::max(static_cast<int>(std::floor(top)) - 1, call.cfg.clipY0);
        int last = std::min(static_cast<int>(std::floor(bottom)) + 1, call.cfg.clipY1 - 1);
        if (first > last || !call.cfg.colour) return;
        lines.push_back({a, b});
        Bin(first, last,
            {static_cast<uint32_t>(lines.size() - 1), static_cast<uint32_t>(calls.size() - 1),
             LINE});
    }

    void Fill(const CFill& fill) {
        if (fill.x0 >= fill.x1 || fill.y0 >= fill.y1) return;
        MakeRoom(false);
        fills.push_back(fill);
        Bin(fill.y0, fill.y1 - 1, {static_cast<uint32_t>(fills.size() - 1), 0, FILL});
    }

    void Finish(CWorkerPool& pool, int threads) {
        if (commands.empty()) return;
        std::atomic<size_t> next{0};
        // Fills alone (clears, and all the browser draws) are shared only
        // with workers still awake after earlier triangles.
        bool fillsAlone = triangles.empty() && lines.empty();
        for (int t = 0; t < threads; ++t) counts[t].assign(targets.size(), CRasterStats{});
        pool.Run(threads, fillsAlone, [&](int thread) {
            CRasterStats* local = counts[thread].data();
            for (size_t strip; (strip = next.fetch_add(1)) < strips.size();) {
                int y0 = static_cast<int>(strip) << STRIP_SHIFT, y1 = y0 + (1 << STRIP_SHIFT);
                // Lines of one call in a row share a batch, clipped to the strip.
                CRasterConfig lineConfig;
                std::optional<CLineBatch> batch;
                uint32_t batchCall = 0;
                for (uint32_t index : strips[strip]) {
                    const CCommand& command = commands[index];
                    if (command.kind != LINE || (batch && batchCall != command.call)) batch.reset();
                    if (command.kind == FILL) {
                        FillRows(fills[command.item], y0, y1);
                        continue;
                    }
                    const CCall& call = calls[command.call];
                    CRasterStats* into = call.target >= 0 ? &local[call.target] : nullptr;
                    if (command.kind == TRIANGLE) {
                        DrawTriangleRows(call.cfg, triangles[command.item], y0, y1, into);
                        continue;
                    }
                    if (!batch) {
                        lineConfig = call.cfg;
                        lineConfig.clipY0 = std::max(lineConfig.clipY0, y0);
                        lineConfig.clipY1 = std::min(lineConfig.clipY1, y1);
                        batch.emplace(lineConfig, into);
                        batchCall = command.call;
                    }
                    batch->Add(lines[command.item].a, lines[command.item].b);
                }
            }
        });
        for (size_t i = 0; i < targets.size(); ++i)
            for (int t = 0; t < threads; ++t) {
                targets[i]->fragments += counts[t][i].fragments;
                targets[i]->pixels += counts[t][i].pixels;
            }
        for (std::vector<uint32_t>& strip : strips) strip.clear();
        commands.clear();
        calls.clear();
        triangles.clear();
        lines.clear();
        fills.clear();
        targets.clear();
    }

private:
    // Lines reaching further than this are refused as the rasterizer refuses them.
    static constexpr float LINE_LIMIT = 1 << 20;
    enum Kind : uint8_t { TRIANGLE, LINE, FILL };
    struct CCall {
        CRasterConfig cfg;
        CRasterStats* stats;
        int target;  // index into targets, -1 without counts
    };
    struct CCommand {
        uint32_t item;  // a triangle, line or fill
        uint32_t call;  // triangles and lines
        Kind kind;
    };
    struct CLine {
        CScreenVertex a, b;
    };

    // Draws what waits once it reaches MAX_PENDING; the record of the call
    // being set up (inCall) carries on into the next part.
    void MakeRoom(bool inCall) {
        if (commands.size() < MAX_PENDING) return;
        if (!inCall) {
            Finish(Pool(), DrawThreads());
            return;
        }
        CCall current = calls.back();
        Finish(Pool(), DrawThreads());
        if (current.stats) {
            targets.push_back(current.stats);
            current.target = 0;
        }
        calls.push_back(current);
    }

    void Bin(int yFirst, int yLast, CCommand command) {
        size_t first = static_cast<size_t>(yFirst) >> STRIP_SHIFT;
        size_t last = static_cast<size_t>(yLast) >> STRIP_SHIFT;
        if (strips.size() <= last) strips.resize(last + 1);
        uint32_t index = static_cast<uint32_t>(commands.size());
        commands.push_back(command);
        for (size_t s = first; s <= last; ++s) strips[s].push_back(index);
    }

    std::vector<CCall> calls;
    std::vector<CPreparedTriangle> triangles;
    std::vector<CLine> lines;
    std::vector<CFill> fills;
    std::vector<CCommand> commands;
    std::vector<std::vector<uint32_t>> strips;
    std::vector<CRasterStats*> targets;
    std::vector<CRasterStats> counts[RASTER_MAX_THREADS];
};

int drawThreads = 0;  // 0: not yet read from the environment

CWorkerPool& Pool() {
    static CWorkerPool pool;
    return pool;
}

CDeferredFrame& Frame() {
    static CDeferredFrame frame;
    return frame;
}

}  // namespace

void SetDrawThreads(int threads) {
    FinishDrawing();
    drawThreads = std::clamp(threads, 1, RASTER_MAX_THREADS);
}

int DrawThreads() {
    if (drawThreads == 0) {
        const char* value = std::getenv("NORVIK_RASTER_THREADS");
        drawThreads =
            std::clamp(value ? std::atoi(value) : DefaultDrawThreads(), 1, RASTER_MAX_THREADS);
    }
    return drawThreads;
}

int DefaultDrawThreads() {
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores), 1, RASTER_MAX_THREADS);
}

void FinishDrawing() {
    CDeferredFrame& frame = Frame();
    if (frame.Pending()) frame.Finish(Pool(), DrawThreads());
}

size_t PendingDrawing() {
    return Frame().Pending();
}

void Fill(const CFill& fill) {
    if (DrawThreads() > 1) {
        Frame().Fill(fill);
        return;
    }
    FinishDrawing();
    FillRows(fill, fill.y0, fill.y1);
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
    if (DrawThreads() > 1) {
        Frame().Draw(config, call, stats);
        return;
    }
    FinishDrawing();
    CProcessor(config, call, stats).Run();
}

}  // namespace Raster
