// Any bytes as render states, transforms and vertices of both vertex
// formats, drawn on a small target with a z-buffer and two textures.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d.h"
#include "platform/ddraw.h"

namespace {

struct CTarget {
    IDirectDraw7* dd = nullptr;
    IDirectDrawSurface7* colour = nullptr;
    IDirectDrawSurface7* depth = nullptr;
    IDirectDrawSurface7* textures[3] = {};
    IDirect3DDevice7* device = nullptr;

    CTarget() {
        void* created = nullptr;
        DirectDrawCreateEx(nullptr, &created, IID_IDirectDraw7, nullptr);
        dd = static_cast<IDirectDraw7*>(created);
        dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = 40;
        desc.dwHeight = 30;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
        dd->CreateSurface(&desc, &colour, nullptr);
        desc.dwFlags |= DDSD_PIXELFORMAT;
        desc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
        desc.ddpfPixelFormat.dwZBufferBitDepth = 16;
        dd->CreateSurface(&desc, &depth, nullptr);
        colour->AddAttachedSurface(depth);
        DDSURFACEDESC2 tex{};
        tex.dwSize = sizeof(tex);
        tex.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_MIPMAPCOUNT;
        tex.dwWidth = 8;
        tex.dwHeight = 4;
        tex.dwMipMapCount = 4;
        tex.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
        dd->CreateSurface(&tex, &textures[0], nullptr);
        tex.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        tex.dwWidth = 5;  // not a power of two
        tex.dwHeight = 3;
        tex.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
        dd->CreateSurface(&tex, &textures[1], nullptr);
        tex.dwWidth = tex.dwHeight = 16;  // a lightmap's size, for the fused span pass
        dd->CreateSurface(&tex, &textures[2], nullptr);
        void* d3d = nullptr;
        dd->QueryInterface(IID_IDirect3D7, &d3d);
        static_cast<IDirect3D7*>(d3d)->CreateDevice(IID_IDirect3DRGBDevice, colour, &device);
        static_cast<IDirect3D7*>(d3d)->Release();
    }
};

class CReader {
public:
    CReader(const uint8_t* data, size_t size) : data(data), size(size) {}
    template <class T>
    T Take() {
        T value{};
        size_t n = sizeof(T) < size - offset ? sizeof(T) : size - offset;
        if (offset < size) std::memcpy(&value, data + offset, n);
        offset += n;
        return value;
    }
    bool Empty() const { return offset >= size; }

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CTarget target;
    IDirect3DDevice7* device = target.device;
    if (!device) return 0;
    CReader in(data, size);
    // States: pairs of (state, value) for a few render and stage states.
    static const DWORD RENDER[] = {D3DRENDERSTATE_ZENABLE,  D3DRENDERSTATE_ZWRITEENABLE,
                                   D3DRENDERSTATE_ZFUNC,    D3DRENDERSTATE_FILLMODE,
                                   D3DRENDERSTATE_CULLMODE, D3DRENDERSTATE_TEXTUREFACTOR};
    static const DWORD STAGE[] = {D3DTSS_COLOROP,       D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                  D3DTSS_TEXCOORDINDEX, D3DTSS_ADDRESS,   D3DTSS_MAGFILTER,
                                  D3DTSS_MINFILTER,     D3DTSS_MIPFILTER};
    int states = in.Take<uint8_t>() % 12;
    for (int i = 0; i < states; ++i) {
        uint8_t which = in.Take<uint8_t>();
        DWORD value = in.Take<uint8_t>() % 10;
        if (which & 1)
            device->SetRenderState(RENDER[(which >> 1) % 6],
                                   which & 0x80 ? in.Take<DWORD>() : value);
        else
            device->SetTextureStageState((which >> 5) & 1, STAGE[(which >> 1) % 8], value);
    }
    uint8_t textures = in.Take<uint8_t>();
    device->SetTexture(0, textures & 1 ? target.textures[0] : nullptr);
    device->SetTexture(1, textures & 2 ? target.textures[textures & 8 ? 2 : 1] : nullptr);
    if (textures & 4) {
        D3DMATRIX m = in.Take<D3DMATRIX>();
        device->SetTransform(D3DTRANSFORMSTATE_PROJECTION + 0 * (textures >> 3), &m);
    }
    DWORD type = 1 + in.Take<uint8_t>() % 6;
    DWORD fvf = in.Take<uint8_t>() & 1 ? 0x244 : 0x2E2;
    size_t stride = fvf == 0x244 ? 36 : 40;
    std::vector<uint8_t> vertices;
    while (!in.Empty() && vertices.size() < stride * 64) vertices.push_back(in.Take<uint8_t>());
    DWORD count = static_cast<DWORD>(vertices.size() / stride);
    if (count) device->DrawPrimitive(type, fvf, vertices.data(), count, 0);
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET, 0, 1.0f, 0);
    return 0;
}
