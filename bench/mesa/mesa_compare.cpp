// Our software Direct3D device against Mesa's software OpenGL on the same
// scene: a sample map loaded by the viewer and drawn by its own render step
// from a fixed set of camera positions, and the same faces, in the same
// order, with the same matrices, textures and states through OSMesa (5-6-5
// colour, 16-bit depth). Per view and mode it reports milliseconds per frame
// for both, the median of the per-run ratios, and how far the images differ.
//
//   LP_NUM_THREADS=0 bench_mesa [--map NAME|FOLDER\\NAME] [--runs N] [--frames N]
//                               [--images FOLDER] [--profile SECONDS]
//                               [--profile-mode lit|wireframe] [--smooth-lightmaps]
//                               [--ab-threads A,B [--ab-rounds N]]
//
// Lightmaps are point-sampled on both sides, as the viewer draws them by
// default; --smooth-lightmaps filters them bilinearly on both, as the
// viewer's NORVIK_SMOOTH_LIGHTMAPS=1 does.
//
// --profile draws only our device's frames (lit unless --profile-mode says
// wireframe) over the views for that long (for perf record), without Mesa.
//
// --ab-threads A,B draws only our frames (the --profile-mode), per view with
// A and with B draw threads in turns, A B B A frame by frame for N rounds
// (30), and prints the median of the rounds' B / A time ratios: thread
// counts compared under the same load.
//
// LP_NUM_THREADS is Mesa's rasterizer thread count (0: the calling thread
// alone; unset: one per core). It is read once, when the first context is
// made, so one run measures one thread count. NORVIK_RASTER_THREADS is our
// device's (unset or 1: the calling thread alone).
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/png.h"
#include "platform/raster/pipeline.h"
#include "platform/testing.h"
#include "viewer/viewerapp.h"

namespace {

constexpr int WIDTH = 1024, HEIGHT = 768;
using Clock = std::chrono::steady_clock;

struct CView {
    CVector position;
    float yaw;
};

// One face as the viewer's render step draws it: the surfaces bound to
// stages 0 and 1 when its fan is drawn (null: none).
struct CDraw {
    const CFace* face;
    IDirectDrawSurface7* surface;
    IDirectDrawSurface7* lightmap;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A channel of `bits` bits widened to 8 by repeating its top bits, as the
// device widens texels and as frames are widened for comparison.
uint32_t Widen(uint32_t value, int bits) {
    if (bits <= 0) return 0;
    if (bits >= 8) return (value >> (bits - 8)) & 0xFF;
    uint32_t out = value << (8 - bits);
    for (int filled = bits; filled < 8; filled += bits) out |= out >> bits;
    return out & 0xFF;
}

// The viewer on the headless device at 1024 x 768 x 16, with a sample map
// loaded; frames are drawn by its ViewRender into the back buffer.
class CDeviceSide : public CViewerApp {
public:
    bool Open(const std::string& samples, const std::string& mapName, bool smooth) {
        Platform::UseHeadlessBackend();
        smoothLightmaps = smooth;
        setenv("NORVIK_DRIVE_C", samples.c_str(), 1);
        config = ViewerStartupRecord();
        config.layers = LAYER_DIRECTDRAW | LAYER_DIRECT3D;
        config.width = WIDTH;
        config.height = HEIGHT;
        try {
            CreateMainWindow(&config);
            CreateDD(&config);
            CreateD3D(&config);
            OnInit();
            // A bare name is in the maps folder; "worlds\\hall.nvm" names another.
            std::string mapPath =
                mapName.find('\\') == std::string::npos ? "C:\\maps\\" + mapName : "C:\\" + mapName;
            delete[] path;
            path = new char[mapPath.size() + 1];
            std::strcpy(path, mapPath.c_str());
            LoadMap();
        } catch (const CError& error) {
            std::fprintf(stderr, "set-up failed: %s\n", error.GetMessage());
            return false;
        }
        if (!GetLoadError().empty()) {
            std::fprintf(stderr, "%s: %s\n", mapName.c_str(), GetLoadError().c_str());
            return false;
        }
        return true;
    }

    ~CDeviceSide() override {
        rootNode.Clear();
        Shutdown(31);
    }

    void SetView(const CView& view) {
        camera.position = view.position;
        camera.yaw = view.yaw;
        camera.pitch = 0;
        ViewUpdate();
    }

    void Frame(int mode) {
        renderMode = mode;
        ViewRender();
    }

    // Black colour buffer, so that pixels no face covers compare equal.
    void ClearColour() { Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, 0); }

    std::vector<uint32_t> Image() {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        std::vector<uint32_t> rgb;
        if (FAILED(backBuffer->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return rgb;
        Platform::CFrame frame{desc.lpSurface,
                               static_cast<int>(desc.dwWidth),
                               static_cast<int>(desc.dwHeight),
                               static_cast<int>(desc.lPitch),
                               static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount),
                               desc.ddpfPixelFormat.dwRBitMask,
                               desc.ddpfPixelFormat.dwGBitMask,
                               desc.ddpfPixelFormat.dwBBitMask};
        rgb = Platform::FrameToRgb(frame);
        backBuffer->Unlock(nullptr);
        return rgb;
    }

    Platform::CDeviceStats Stats() {
        Platform::CDeviceStats stats;
        Platform::GetDeviceStats(d3dDevice, &stats);
        return stats;
    }

    D3DMATRIX Transform(DWORD which) {
        D3DMATRIX m{};
        d3dDevice->GetTransform(which, &m);
        return m;
    }

    // The faces DrawFromPoint draws from p, in its order, with the bindings
    // its SetMapTexture and SetTexture calls leave on the two stages. Both
    // stages start unbound, as the previous frame's render step left them.
    std::vector<CDraw> DrawList(const CVector& p) {
        std::vector<CDraw> list;
        CBspElement* element = &rootNode;
        while (element && !element->IsLeaf()) {
            auto* node = static_cast<CBspNode*>(element);
            element = node->plane.Distance(p) > 0 ? node->front.get() : node->back.get();
        }
        if (!element) return list;
        auto* leaf = static_cast<CBspLeaf*>(element);
        IDirectDrawSurface7* surface = nullptr;
        IDirectDrawSurface7* lightmap = nullptr;
        auto add = [&](CBspLeaf* l) {
            for (int32_t i = 0; i < l->faceCount; ++i) {
                const CFace& face = l->faces[i];
                if (face.textureIndex >= 0 && face.textureIndex < textureCount)
                    surface = textureTable[face.textureIndex]
                                  ? textureTable[face.textureIndex]->GetSurface()
                                  : nullptr;
                if (l->lightmaps) lightmap = l->lightmaps[i].GetSurface();
                if (face.vertexCount >= 3) list.push_back({&face, surface, lightmap});
            }
        };
        add(leaf);
        leaf->ForEachVisible(add);
        return list;
    }

    // The leaf p falls in, or null in solid space.
    CBspLeaf* LeafAt(const CVector& p) {
        CBspElement* element = &rootNode;
        while (element && !element->IsLeaf()) {
            auto* node = static_cast<CBspNode*>(element);
            element = node->plane.Distance(p) > 0 ? node->front.get() : node->back.get();
        }
        return static_cast<CBspLeaf*>(element);
    }

    void Leaves(CBspElement* element, std::vector<CBspLeaf*>* out) {
        if (!element) return;
        if (element->IsLeaf()) {
            out->push_back(static_cast<CBspLeaf*>(element));
            return;
        }
        auto* node = static_cast<CBspNode*>(element);
        Leaves(node->front.get(), out);
        Leaves(node->back.get(), out);
    }

    AppConfig config;
};

// Mesa's software OpenGL on a 5-6-5 buffer with a 16-bit depth buffer, rows
// top first like the device's back buffer.
class CMesaSide {
public:
    ~CMesaSide() {
        if (context) OSMesaDestroyContext(context);
    }

    bool Open(bool smooth) {
        smoothLightmaps = smooth;
        context = OSMesaCreateContextExt(OSMESA_RGB_565, 16, 0, 0, nullptr);
        if (!context) return false;
        pixels.assign(static_cast<size_t>(WIDTH) * HEIGHT, 0);
        if (!OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_SHORT_5_6_5, WIDTH, HEIGHT))
            return false;
        OSMesaPixelStore(OSMESA_Y_UP, 0);
        glViewport(0, 0, WIDTH, HEIGHT);
        glDisable(GL_DITHER);  // the device does not dither
        glDisable(GL_CULL_FACE);
        glDisable(GL_LIGHTING);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glColor4f(1, 1, 1, 1);
        glEnableClientState(GL_VERTEX_ARRAY);
        for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) {
            glClientActiveTexture(unit);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        // Stage 0 selects the surface texel, stage 1 multiplies the lightmap in.
        glActiveTexture(GL_TEXTURE0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glActiveTexture(GL_TEXTURE1);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        return true;
    }

    // The device's world, view and projection; the projection's depth range
    // [0, 1] becomes OpenGL's [-1, 1] (z' = 2z - w), so window depths agree.
    void SetMatrices(const D3DMATRIX& world, const D3DMATRIX& view, const D3DMATRIX& projection) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glTranslatef(0, 0, -1);
        glScalef(1, 1, 2);
        glMultMatrixf(&projection._11);  // row vectors: the same memory is the transpose
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(&view._11);
        glMultMatrixf(&world._11);
    }

    // The texture of a surface (every mip level), made once.
    GLuint Texture(IDirectDrawSurface7* surface, bool lightmap) {
        if (!surface) return 0;
        auto found = textures.find(surface);
        if (found != textures.end()) return found->second;
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        int levels = 0;
        IDirectDrawSurface7* level = surface;
        level->AddRef();
        while (level) {
            DDSURFACEDESC2 desc{};
            desc.dwSize = sizeof(desc);
            if (SUCCEEDED(level->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
                std::vector<uint8_t> rgb = ToRgb(desc);
                level->Unlock(nullptr);
                glTexImage2D(GL_TEXTURE_2D, levels, GL_RGB8, static_cast<GLsizei>(desc.dwWidth),
                             static_cast<GLsizei>(desc.dwHeight), 0, GL_RGB, GL_UNSIGNED_BYTE,
                             rgb.data());
                ++levels;
            }
            DDSCAPS2 caps{};
            caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
            IDirectDrawSurface7* next = nullptr;
            if (FAILED(level->GetAttachedSurface(&caps, &next))) next = nullptr;
            level->Release();
            level = next;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, std::max(0, levels - 1));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (lightmap) {
            // Stage 1: no mip levels, clamped, filtered as the viewer asks.
            GLint filter = smoothLightmaps ? GL_LINEAR : GL_NEAREST;
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        } else {
            // Stage 0: bilinear in the nearest mip level, wrapped.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                            levels > 1 ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        }
        textures[surface] = name;
        return name;
    }

    struct CGlDraw {
        const CLVertex* vertices;
        GLsizei count;
        GLuint surface, lightmap;
    };

    std::vector<CGlDraw> Prepare(const std::vector<CDraw>& list) {
        std::vector<CGlDraw> out;
        for (const CDraw& d : list)
            out.push_back({d.face->vertices.get(), d.face->vertexCount, Texture(d.surface, false),
                           Texture(d.lightmap, true)});
        return out;
    }

    // One frame as the render step draws it: depth cleared (and, for
    // wireframe, the colour filled grey), both stages bound again for every
    // face, one fan per face. Returns when Mesa has finished it.
    void Frame(const std::vector<CGlDraw>& list, bool wireframe) {
        if (wireframe) {
            glClearColor(0.3f, 0.3f, 0.3f, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) {
                glActiveTexture(unit);
                glDisable(GL_TEXTURE_2D);
            }
        } else {
            glClear(GL_DEPTH_BUFFER_BIT);
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        }
        constexpr GLsizei stride = sizeof(CLVertex);
        for (const CGlDraw& d : list) {
            if (!wireframe) {
                Bind(GL_TEXTURE0, d.surface);
                Bind(GL_TEXTURE1, d.lightmap);
            }
            glVertexPointer(3, GL_FLOAT, stride, &d.vertices->x);
            glClientActiveTexture(GL_TEXTURE0);
            glTexCoordPointer(2, GL_FLOAT, stride, &d.vertices->tu1);
            glClientActiveTexture(GL_TEXTURE1);
            glTexCoordPointer(2, GL_FLOAT, stride, &d.vertices->tu2);
            glDrawArrays(GL_TRIANGLE_FAN, 0, d.count);
        }
        glFinish();
    }

    void ClearColour() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    std::vector<uint32_t> Image() {
        glFinish();
        Platform::CFrame frame{pixels.data(), WIDTH, HEIGHT, WIDTH * 2, 16, 0xF800, 0x07E0, 0x001F};
        return Platform::FrameToRgb(frame);
    }

private:
    static void Bind(GLenum unit, GLuint name) {
        glActiveTexture(unit);
        if (name) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, name);
        } else {
            glDisable(GL_TEXTURE_2D);  // the device's null texture: opaque white
        }
    }

    static std::vector<uint8_t> ToRgb(const DDSURFACEDESC2& desc) {
        const DDPIXELFORMAT& f = desc.ddpfPixelFormat;
        const uint32_t masks[3] = {f.dwRBitMask, f.dwGBitMask, f.dwBBitMask};
        std::vector<uint8_t> rgb(static_cast<size_t>(desc.dwWidth) * desc.dwHeight * 3);
        const int bytes = static_cast<int>(f.dwRGBBitCount / 8);
        for (DWORD y = 0; y < desc.dwHeight; ++y) {
            const auto* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
            for (DWORD x = 0; x < desc.dwWidth; ++x) {
                uint32_t p = 0;
                std::memcpy(&p, row + x * bytes, bytes);
                for (int k = 0; k < 3; ++k) {
                    int shift = masks[k] ? std::countr_zero(masks[k]) : 0;
                    int bits = std::popcount(masks[k]);
                    rgb[(y * desc.dwWidth + x) * 3 + k] =
                        static_cast<uint8_t>(Widen((p & masks[k]) >> shift, bits));
                }
            }
        }
        return rgb;
    }

    OSMesaContext context = nullptr;
    bool smoothLightmaps = false;
    std::vector<uint16_t> pixels;
    std::map<IDirectDrawSurface7*, GLuint> textures;
};

struct CDifference {
    double meanPerChannel = 0;  // in 1/255
    double shareOff = 0;        // pixels with a channel off by more than 24/255
};

CDifference Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    CDifference d;
    if (a.size() != b.size() || a.empty()) return {255, 1};
    uint64_t sum = 0, off = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int worst = 0;
        for (int shift : {16, 8, 0}) {
            int diff = std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                static_cast<int>((b[i] >> shift) & 0xFF));
            sum += static_cast<uint64_t>(diff);
            worst = std::max(worst, diff);
        }
        if (worst > 24) ++off;
    }
    d.meanPerChannel = static_cast<double>(sum) / (3.0 * static_cast<double>(a.size()));
    d.shareOff = static_cast<double>(off) / static_cast<double>(a.size());
    return d;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void WriteImage(const std::string& file, const std::vector<uint32_t>& rgb) {
    Platform::CFrame frame{rgb.data(), WIDTH, HEIGHT, WIDTH * 4, 32, 0xFF0000, 0xFF00, 0xFF};
    Platform::WritePng(file, frame);
}

// The camera positions: the viewer's start (the origin) and the centres of
// the leaves that draw the most faces, each looking towards the middle of
// the map's bounds (or along +x from the middle itself).
std::vector<CView> ChooseViews(CDeviceSide& side, size_t count) {
    std::vector<CBspLeaf*> leaves;
    side.Leaves(&side.rootNode, &leaves);
    CVector lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    struct CCandidate {
        CVector centre;
        size_t drawn;
        size_t order;
    };
    std::vector<CCandidate> candidates;
    for (size_t i = 0; i < leaves.size(); ++i) {
        CBspLeaf* leaf = leaves[i];
        CVector sum(0, 0, 0);
        int n = 0;
        for (int32_t f = 0; f < leaf->faceCount; ++f)
            for (int32_t v = 0; v < leaf->faces[f].vertexCount; ++v) {
                CVector p = leaf->faces[f].vertices[v].Position();
                sum = sum + p;
                lo = CVector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                hi = CVector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
                ++n;
            }
        if (n == 0) continue;
        CVector centre = sum * (1.0f / static_cast<float>(n));
        // Only centres that lie in their own leaf are open space.
        if (side.LeafAt(centre) != leaf) continue;
        candidates.push_back({centre, side.DrawList(centre).size(), i});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CCandidate& a, const CCandidate& b) { return a.drawn > b.drawn; });
    CVector middle = (lo + hi) * 0.5f;
    auto towardsMiddle = [&](const CVector& p) {
        float dx = middle.x - p.x, dz = middle.z - p.z;
        return (std::fabs(dx) + std::fabs(dz) < 1e-3f) ? 0.0f : std::atan2(dz, dx);
    };
    std::vector<CView> views;
    CVector origin(0, 0, 0);
    if (side.LeafAt(origin)) views.push_back({origin, towardsMiddle(origin)});
    for (const CCandidate& c : candidates) {
        if (views.size() >= count) break;
        views.push_back({c.centre, towardsMiddle(c.centre)});
    }
    return views;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mapName = "halls.nvm", imageFolder;
    int runs = 7, frames = 10;
    double profileSeconds = 0;
    int profileMode = RENDER_LIGHTMAPPED;
    size_t viewCount = 6;
    bool smooth = false;
    int abThreads[2] = {0, 0}, abRounds = 30;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--smooth-lightmaps") smooth = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--smooth-lightmaps") {
            --i;  // takes no value
            continue;
        }
        if (flag == "--map")
            mapName = argv[i + 1];
        else if (flag == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--frames")
            frames = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--views")
            viewCount = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
        else if (flag == "--images")
            imageFolder = argv[i + 1];
        else if (flag == "--profile")
            profileSeconds = std::atof(argv[i + 1]);
        else if (flag == "--ab-threads")
            std::sscanf(argv[i + 1], "%d,%d", &abThreads[0], &abThreads[1]);
        else if (flag == "--ab-rounds")
            abRounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--profile-mode")
            profileMode =
                std::string(argv[i + 1]) == "wireframe" ? RENDER_WIREFRAME : RENDER_LIGHTMAPPED;
    }
    const char* threads = std::getenv("LP_NUM_THREADS");

    CDeviceSide device;
    if (!device.Open(NORVIK_SAMPLES_DIR, mapName, smooth)) return 1;
    if (profileSeconds > 0) {
        std::vector<CView> views = ChooseViews(device, viewCount);
        long count = 0;
        Clock::time_point start = Clock::now();
        while (Ms(Clock::now() - start) < profileSeconds * 1000.0) {
            device.SetView(views[static_cast<size_t>(count) % views.size()]);
            device.Frame(profileMode);
            ++count;
        }
        std::printf("%ld frames, %.2f ms each\n", count, Ms(Clock::now() - start) / count);
        return 0;
    }
    if (abThreads[0] > 0 && abThreads[1] > 0) {
        std::vector<CView> views = ChooseViews(device, viewCount);
        std::vector<double> perView;
        for (size_t v = 0; v < views.size(); ++v) {
            device.SetView(views[v]);
            for (int threads : abThreads) {
                Raster::SetDrawThreads(threads);
                for (int i = 0; i < 4; ++i) device.Frame(profileMode);
            }
            std::vector<double> ratios, ms[2];
            for (int r = 0; r < abRounds; ++r) {
                double t[2] = {0, 0};
                for (int k : {0, 1, 1, 0}) {
                    Raster::SetDrawThreads(abThreads[k]);
                    Clock::time_point start = Clock::now();
                    device.Frame(profileMode);
                    t[k] += Ms(Clock::now() - start) / 2;
                }
                ms[0].push_back(t[0]);
                ms[1].push_back(t[1]);
                ratios.push_back(t[1] / t[0]);
            }
            perView.push_back(Median(ratios));
            std::printf("view %zu: %d threads %.2f ms, %d threads %.2f ms, ratio %.3f\n", v,
                        abThreads[0], Median(ms[0]), abThreads[1], Median(ms[1]), perView.back());
        }
        std::printf("%d threads / %d threads, median over the views: %.3f\n", abThreads[1],
                    abThreads[0], Median(perView));
        return 0;
    }
    CMesaSide mesa;
    if (!mesa.Open(smooth)) {
        std::fprintf(stderr, "OSMesa: no 5-6-5 context\n");
        return 1;
    }
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* ourThreads = std::getenv("NORVIK_RASTER_THREADS");
    std::printf(
        "map %s, %d x %d x 16, Mesa renderer %s, LP_NUM_THREADS=%s, "
        "NORVIK_RASTER_THREADS=%s, lightmaps %s\n",
        mapName.c_str(), WIDTH, HEIGHT, renderer ? renderer : "?", threads ? threads : "(unset)",
        ourThreads ? ourThreads : "(unset)", smooth ? "bilinear" : "point-sampled");
    std::printf("%d runs of %d frames per view and side, interleaved; ratio = ours / Mesa\n\n",
                runs, frames);

    std::vector<CView> views = ChooseViews(device, viewCount);
    {
        // How much of the map the visibility rows let a view draw.
        std::vector<CBspLeaf*> leaves;
        device.Leaves(&device.rootNode, &leaves);
        size_t faces = 0;
        for (CBspLeaf* leaf : leaves) faces += static_cast<size_t>(leaf->faceCount);
        std::printf("%zu leaves, %zu faces in the map\n\n", leaves.size(), faces);
    }
    const D3DMATRIX world = device.Transform(D3DTRANSFORMSTATE_WORLD);
    const D3DMATRIX projection = device.Transform(D3DTRANSFORMSTATE_PROJECTION);
    std::printf("%-5s %-10s %6s %7s %7s %9s %9s %7s %9s %9s\n", "view", "mode", "faces", "Mfrag",
                "Mpass", "ours ms", "mesa ms", "ratio", "mean/255", "off>24");
    std::vector<double> allRatios[2];
    std::vector<double> oursByMode[2];
    for (int mode : {RENDER_LIGHTMAPPED, RENDER_WIREFRAME}) {
        for (size_t v = 0; v < views.size(); ++v) {
            device.SetView(views[v]);
            std::vector<CDraw> list = device.DrawList(views[v].position);
            mesa.SetMatrices(world, device.Transform(D3DTRANSFORMSTATE_VIEW), projection);
            auto glList = mesa.Prepare(list);
            bool wire = mode == RENDER_WIREFRAME;

            // The images, from black colour buffers (the lightmapped mode
            // does not clear colour).
            device.ClearColour();
            Platform::CDeviceStats before = device.Stats();
            device.Frame(mode);
            Platform::CDeviceStats after = device.Stats();
            mesa.ClearColour();
            mesa.Frame(glList, wire);
            std::vector<uint32_t> ours = device.Image(), theirs = mesa.Image();
            CDifference diff = Compare(ours, theirs);
            if (!imageFolder.empty()) {
                std::string stem =
                    imageFolder + "/view" + std::to_string(v) + (wire ? "_wire" : "_lit");
                WriteImage(stem + "_ours.png", ours);
                WriteImage(stem + "_mesa.png", theirs);
            }

            // Warm-up: Mesa compiles its shaders for the state on first use.
            for (int i = 0; i < 5; ++i) {
                device.Frame(mode);
                mesa.Frame(glList, wire);
            }
            std::vector<double> ratios, oursMs, mesaMs;
            for (int run = 0; run < runs; ++run) {
                double t[2];
                // Alternate which side goes first, so neither always runs on
                // a cache the other warmed.
                for (int k = 0; k < 2; ++k) {
                    bool oursNow = (k == 0) == (run % 2 == 0);
                    Clock::time_point start = Clock::now();
                    for (int f = 0; f < frames; ++f) {
                        if (oursNow)
                            device.Frame(mode);
                        else
                            mesa.Frame(glList, wire);
                    }
                    t[oursNow ? 0 : 1] = Ms(Clock::now() - start) / frames;
                }
                oursMs.push_back(t[0]);
                mesaMs.push_back(t[1]);
                ratios.push_back(t[0] / t[1]);
            }
            double ratio = Median(ratios);
            allRatios[wire].push_back(ratio);
            oursByMode[wire].push_back(Median(oursMs));
            std::printf("%-5zu %-10s %6zu %7.2f %7.2f %9.2f %9.2f %7.3f %9.3f %8.3f%%\n", v,
                        wire ? "wireframe" : "lit", list.size(),
                        static_cast<double>(after.fragments - before.fragments) / 1e6,
                        static_cast<double>(after.pixels - before.pixels) / 1e6, Median(oursMs),
                        Median(mesaMs), ratio, diff.meanPerChannel, 100.0 * diff.shareOff);
        }
    }
    std::printf("\nmedian ratio over the views: lit %.3f, wireframe %.3f\n", Median(allRatios[0]),
                Median(allRatios[1]));
    std::printf("our wireframe / lit frame time, median over the views: %.3f\n",
                Median(oursByMode[1]) / std::max(1e-9, Median(oursByMode[0])));
    for (size_t v = 0; v < views.size(); ++v) {
        // A leaf whose row holds itself draws its faces twice.
        std::vector<CDraw> list = device.DrawList(views[v].position);
        std::vector<const CFace*> distinct;
        for (const CDraw& d : list) distinct.push_back(d.face);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::printf("view %zu: position (%.2f, %.2f, %.2f), yaw %.3f, %zu fans of %zu faces\n", v,
                    views[v].position.x, views[v].position.y, views[v].position.z, views[v].yaw,
                    list.size(), distinct.size());
    }
    return 0;
}
