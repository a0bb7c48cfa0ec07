// Platform-internal: Direct3D's hardware devices over OpenGL.
#pragma once

#include "platform/d3d.h"

namespace Platform {

class CSurface;

// A hardware device drawing into `target` with OpenGL: with
// IID_IDirect3DHALDevice the processor transforms the vertices and the GPU
// clips and rasterizes them, with IID_IDirect3DTnLHalDevice the GPU does
// both. `states` is a software device made for the same target and device:
// the hardware device keeps its states there, so that they are checked,
// defaulted and read back exactly as the software device does it, and draws
// with them itself. Fails with DDERR_NODIRECTDRAWHW without an OpenGL
// context and DDERR_OUTOFVIDEOMEMORY when the target's or the z-buffer's
// video copy cannot be made.
HRESULT CreateGlDevice(const GUID& id, CSurface* target, IDirect3DDevice7* states,
                       IDirect3DDevice7** created);

}  // namespace Platform
