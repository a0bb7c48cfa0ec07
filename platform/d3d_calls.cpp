// The checks of draw calls and clears that the 3D devices share.
#include "platform/d3d_calls.h"

#include <algorithm>

namespace Platform {

HRESULT CheckDraw(DWORD type, DWORD fvf, const void* vertices, DWORD count, const WORD* indices,
                  DWORD indexCount, bool indexed, CCheckedDraw* out) {
    if (indexed) {
        if (!indices) return DDERR_INVALIDPARAMS;
        for (DWORD i = 0; i < indexCount; ++i)
            if (indices[i] >= count) return DDERR_INVALIDPARAMS;
    }
    if (!vertices) return DDERR_INVALIDPARAMS;
    if (count > 0xFFFF || indexCount > 0xFFFF * 3) return D3DERR_INVALIDCALL;
    if (!Raster::CVertexLayout::From(fvf, &out->layout)) return D3DERR_INVALIDVERTEXFORMAT;
    static const Raster::Topology topologies[] = {
        Raster::Topology::POINT_LIST,     Raster::Topology::LINE_LIST,
        Raster::Topology::LINE_STRIP,     Raster::Topology::TRIANGLE_LIST,
        Raster::Topology::TRIANGLE_STRIP, Raster::Topology::TRIANGLE_FAN};
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDPRIMITIVETYPE;
    out->topology = topologies[type - D3DPT_POINTLIST];
    DWORD used = indices ? indexCount : count;
    DWORD minimum = type == D3DPT_POINTLIST ? 1 : (type <= D3DPT_LINESTRIP ? 2 : 3);
    if (used < minimum) return DDERR_INVALIDPARAMS;
    return D3D_OK;
}

std::vector<RECT> ClearedRects(DWORD count, const D3DRECT* rects, const D3DVIEWPORT7& viewport,
                               int width, int height) {
    D3DRECT whole{static_cast<LONG>(viewport.dwX), static_cast<LONG>(viewport.dwY),
                  static_cast<LONG>(viewport.dwX + viewport.dwWidth),
                  static_cast<LONG>(viewport.dwY + viewport.dwHeight)};
    DWORD n = count ? count : 1;
    const D3DRECT* list = count ? rects : &whole;
    std::vector<RECT> out;
    for (DWORD i = 0; i < n; ++i) {
        RECT r{std::max<LONG>({list[i].x1, whole.x1, 0}), std::max<LONG>({list[i].y1, whole.y1, 0}),
               std::min<LONG>({list[i].x2, whole.x2, width}),
               std::min<LONG>({list[i].y2, whole.y2, height})};
        if (r.left < r.right && r.top < r.bottom) out.push_back(r);
    }
    return out;
}

float ClearDepth(D3DVALUE z) {
    if (!(z >= 0)) return 0.0f;
    return std::min(static_cast<float>(z), 1.0f);
}

}  // namespace Platform
