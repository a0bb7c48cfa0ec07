// Vertex processing before rasterization: vertex formats, transformation,
// clipping against the view volume and the projection to the screen.
#pragma once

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

// Transforms, clips and rasterizes a draw call; with more than one draw
// thread, each draws its bands of rows of a call of filled triangles and all
// are done before Draw returns, which gives the same pixels and counts as
// one thread.
void Draw(const CRasterConfig& config, const CDrawCall& call, CRasterStats* stats);

// Threads that Draw uses, 1 ... RASTER_MAX_THREADS. Until set, the number
// in the environment variable NORVIK_RASTER_THREADS, else 1.
constexpr int RASTER_MAX_THREADS = 16;
void SetDrawThreads(int threads);
int DrawThreads();

}  // namespace Raster
