// Platform-internal: the checks every 3D device makes of a draw call and of
// a clear, so that the software and the hardware devices refuse the same
// calls and clear the same pixels.
#pragma once

#include <vector>

#include "platform/d3d.h"
#include "platform/raster/pipeline.h"

namespace Platform {

// A draw call's arguments as DrawPrimitive (indexed false) and
// DrawIndexedPrimitive take them: D3D_OK with the topology and the vertex
// layout, or the result to return.
struct CCheckedDraw {
    Raster::Topology topology = Raster::Topology::TRIANGLE_LIST;
    Raster::CVertexLayout layout;
};
HRESULT CheckDraw(DWORD type, DWORD fvf, const void* vertices, DWORD count, const WORD* indices,
                  DWORD indexCount, bool indexed, CCheckedDraw* out);

// The rectangles a clear covers (none given: the viewport), each cut to the
// viewport and the target; empty ones are left out.
std::vector<RECT> ClearedRects(DWORD count, const D3DRECT* rects, const D3DVIEWPORT7& viewport,
                               int width, int height);
// The depth a clear writes: z within 0 ... 1, 0 for NaN.
float ClearDepth(D3DVALUE z);

}  // namespace Platform
