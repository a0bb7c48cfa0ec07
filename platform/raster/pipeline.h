// Vertex processing before rasterization: vertex formats, transformation,
// clipping against the view volume and the projection to the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/raster/raster.h"

namespace Raster {

// Where a flexible vertex format keeps each value, in bytes; -1 if absent.
struct CVertexLayout {
    int stride = 0;
    bool transformed = false;  // screen-space position with 1/w
    int diffuse = -1;
    int texCoords[RASTER_COORD_SETS] = {-1, -1};
    // False for formats the device cannot draw.
    static bool From(uint32_t fvf, CVertexLayout* layout);
};

struct CViewport {
    float x = 0, y = 0, width = 0, height = 0, minZ = 0, maxZ = 1;
};

// Triangles or lines of one draw call.
enum class Topology {
    POINT_LIST,
    LINE_LIST,
    LINE_STRIP,
    TRIANGLE_LIST,
    TRIANGLE_STRIP,
    TRIANGLE_FAN
};

struct CDrawCall {
    Topology topology;
    const uint8_t* vertices;
    int vertexCount;
    const uint16_t* indices = nullptr;  // null: vertices in order
    int indexCount = 0;
    CVertexLayout layout;
    float worldViewProjection[4][4];  // row-vector convention
    CViewport viewport;
};

// Transforms, clips and rasterizes a draw call. With more than one draw
// thread, its triangles and lines are set up now and drawn later, by all
// threads together (FinishDrawing), with the pixels and counts of one
// thread.
void Draw(const CRasterConfig& config, const CDrawCall& call, CRasterStats* stats);

// A rectangle [x0, x1) x [y0, y1) of a colour target (bytesPerPixel, the
// pixel value in the target's format) or of a float depth target.
struct CFill {
    uint8_t* base = nullptr;
    int pitch = 0;  // bytes
    int bytesPerPixel = 2;
    bool isDepth = false;
    uint32_t value = 0;
    float depth = 1.0f;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// Fills after the draw calls before it (deferred with them).
void Fill(const CFill& fill);

// Draws everything deferred; on return the targets hold every pixel. Whoever
// reads or changes a target, a texture or the memory a config points to
// calls this first.
void FinishDrawing();
// Triangles, lines and fills waiting to be drawn; a frame that is never
// finished is drawn in parts, so this stays bounded.
size_t PendingDrawing();

// Threads that Draw uses, 1 ... RASTER_MAX_THREADS. Until set, the number
// in the environment variable NORVIK_RASTER_THREADS, else the default: one
// per processor (the fastest on a busy machine too, where fewer threads
// leave the frame to whichever of them gets a core last).
constexpr int RASTER_MAX_THREADS = 16;
void SetDrawThreads(int threads);
int DrawThreads();
int DefaultDrawThreads();

}  // namespace Raster
