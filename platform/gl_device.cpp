// Direct3D's hardware devices over OpenGL 3.3 core. The states live in a
// software device (the same checks, defaults and read-back); this device
// turns them into OpenGL state per draw call and draws into video copies of
// the back buffer and the z-buffer, which are read back when the processor
// next touches those surfaces. The picture follows the software device's
// rules: the same two-stage colour combiner, address and filter choices, no
// blending. Colours are interpolated with perspective, where the software
// device interpolates them on the screen: the GPU's clipper gives no usable
// screen-linear values where a face crosses the near plane.
#include "platform/gl_device.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/brightness.h"
#include "platform/d3d_calls.h"
#include "platform/gl_context.h"
#include "platform/raster/pipeline.h"
#include "platform/surface.h"
#include "platform/testing.h"

namespace Platform {
namespace {

HRESULT Fault(const char* call) {
    HRESULT result = E_FAIL;
    return CheckFault(call, &result) ? result : S_OK;
}

// How a surface's pixels are handed to OpenGL: the layouts the display and
// the texture formats use map onto packed GL types directly; anything else
// goes through 8-bit ARGB.
struct CGlFormat {
    GLint internal = GL_RGBA8;
    GLenum format = GL_BGRA;
    GLenum type = GL_UNSIGNED_INT_8_8_8_8_REV;
    int bytes = 4;
    bool direct = false;  // the surface's own bytes
    bool opaque = true;   // no alpha channel: alpha reads as one
};

CGlFormat FormatOf(const CPixelLayout& l) {
    CGlFormat f;
    f.opaque = l.bits[3] == 0;
    const uint32_t* m = l.masks;
    if (l.bytesPerPixel == 2 && m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F) {
        f = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, true, true};
    } else if (l.bytesPerPixel == 2 && m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F &&
               (m[3] == 0 || m[3] == 0x8000)) {
        f = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, true, m[3] == 0};
    } else if (l.bytesPerPixel == 2 && m[0] == 0x0F00 && m[1] == 0x00F0 && m[2] == 0x000F &&
               m[3] == 0xF000) {
        f = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, true, false};
    } else if (l.bytesPerPixel == 4 && m[0] == 0x00FF0000 && m[1] == 0x0000FF00 &&
               m[2] == 0x000000FF && (m[3] == 0 || m[3] == 0xFF000000)) {
        f.direct = true;
    }
    return f;
}

// One surface's pixels as 8-bit ARGB rows without padding.
std::vector<uint32_t> WidenedPixels(const CSurface& s) {
    const CPixelLayout& l = s.Layout();
    std::vector<uint32_t> out(static_cast<size_t>(s.Width()) * s.Height());
    for (int y = 0; y < s.Height(); ++y) {
        const uint8_t* row = s.Pixels() + static_cast<size_t>(y) * s.Pitch();
        for (int x = 0; x < s.Width(); ++x) {
            uint32_t p = l.Read(row + x * l.bytesPerPixel);
            uint32_t alpha = 0xFF;
            if (l.bits[3]) {
                uint32_t a = (p & l.masks[3]) >> l.shifts[3];
                alpha = a * 255u / ((1u << l.bits[3]) - 1u);
            }
            out[static_cast<size_t>(y) * s.Width() + x] = (alpha << 24) | l.ToRgbFull(p);
        }
    }
    return out;
}

// Rows of a surface as GL reads and writes them: the surface's own bytes
// when the format maps directly.
void UploadLevel(GLenum target, GLint level, const CSurface& s, const CGlFormat& f, bool allocate) {
    std::vector<uint32_t> widened;
    const void* data = s.Pixels();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, s.Pitch() / f.bytes);
    if (!f.direct) {
        widened = WidenedPixels(s);
        data = widened.data();
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    if (allocate)
        glTexImage2D(target, level, f.internal, s.Width(), s.Height(), 0, f.format, f.type, data);
    else
        glTexSubImage2D(target, level, 0, 0, s.Width(), s.Height(), f.format, f.type, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Drains GL's error flags; true when there was none.
bool NoGlError() {
    bool clean = true;
    for (int i = 0; i < 16; ++i) {
        if (glGetError() == GL_NO_ERROR) break;
        clean = false;
    }
    return clean;
}

// ------------------------------------------------------------ video copies

// A texture surface and its mip chain in video memory. The processor's side
// stays the one that is written; the copy is made again when it changes.
class CGlTexture final : public CVideoCopy {
public:
    explicit CGlTexture(std::shared_ptr<CGlContext> context) : context(std::move(context)) {}
    ~CGlTexture() override {
        if (name && context->MakeCurrent()) glDeleteTextures(1, &name);
    }
    void Fetch(CSurface&) override {}

    // Uploads the chain when it changed since the last upload.
    bool Update(CSurface& top) {
        uint64_t chain = ChainGeneration(&top);
        if (name && chain == generation) return true;
        if (Fault("GL::CreateTexture") != S_OK) return false;
        Raster::FinishDrawing();  // the texels as written so far
        if (!name) glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        CGlFormat f = FormatOf(top.Layout());
        int levels = 0;
        for (CSurface* s = &top; s && levels < 32; s = s->NextMipLevel(), ++levels)
            UploadLevel(GL_TEXTURE_2D, levels, *s, f, true);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, std::max(0, levels - 1));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, f.opaque ? GL_ONE : GL_ALPHA);
        if (!NoGlError()) return false;
        generation = chain;
        return true;
    }

    GLuint name = 0;

private:
    std::shared_ptr<CGlContext> context;
};

// The back buffer or the z-buffer in video memory: a texture with its own
// framebuffer, for drawing (colour) and for reading back.
class CGlTarget final : public CVideoCopy {
public:
    CGlTarget(std::shared_ptr<CGlContext> context, bool depth)
        : context(std::move(context)), depth(depth) {}
    ~CGlTarget() override {
        if (!context->MakeCurrent()) return;
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
        if (texture) glDeleteTextures(1, &texture);
    }

    bool Make(const CSurface& s) {
        width = s.Width();
        height = s.Height();
        if (Fault(depth ? "GL::CreateDepthBuffer" : "GL::CreateRenderTarget") != S_OK) return false;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        if (depth) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, width, height, 0,
                         GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
        } else {
            format = FormatOf(s.Layout());
            if (!format.direct) return false;
            glTexImage2D(GL_TEXTURE_2D, 0, format.internal, width, height, 0, format.format,
                         format.type, nullptr);
        }
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0,
                               GL_TEXTURE_2D, texture, 0);
        if (depth) {
            glDrawBuffer(GL_NONE);
            glReadBuffer(GL_NONE);
        }
        bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        return NoGlError() && complete;
    }

    // The processor's pixels into the texture.
    void Upload(const CSurface& s) {
        glBindTexture(GL_TEXTURE_2D, texture);
        if (depth) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, s.Pitch() / 4);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT,
                            s.Pixels());
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        } else {
            UploadLevel(GL_TEXTURE_2D, 0, s, format, false);
        }
    }

    void Fetch(CSurface& s) override {
        if (!context->MakeCurrent()) return;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, s.Pitch() / (depth ? 4 : format.bytes));
        if (depth)
            glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, s.Pixels());
        else
            glReadPixels(0, 0, width, height, format.format, format.type, s.Pixels());
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }

    bool Show() override {
        // A brightened frame is the processor's copy: the window shows that
        // one the usual way.
        if (depth || Brightness().Level() != 1.0) return false;
        bool shown = context->Present(framebuffer, width, height);
        if (shown && !shownBefore) TraceEvent("frames shown by OpenGL on the window");
        shownBefore = shownBefore || shown;
        return shown;
    }

    // Attaches a depth texture to this colour target's framebuffer.
    void AttachDepth(GLuint depthTexture) {
        if (attachedDepth == depthTexture) return;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0);
        attachedDepth = depthTexture;
    }

    std::shared_ptr<CGlContext> context;
    bool depth;
    int width = 0, height = 0;
    CGlFormat format;
    GLuint texture = 0, framebuffer = 0;
    GLuint attachedDepth = 0;
    bool shownBefore = false;
};

// The video copy of a render target or z-buffer, made when the surface has
// none (or one of another kind or size), with the processor's pixels
// uploaded when they changed since the two sides last agreed.
CGlTarget* TargetCopy(const std::shared_ptr<CGlContext>& context, CSurface* s) {
    auto* copy = dynamic_cast<CGlTarget*>(s->VideoCopy());
    if (!copy || copy->context != context || copy->width != s->Width() ||
        copy->height != s->Height()) {
        auto made = std::make_shared<CGlTarget>(context, s->IsDepth());
        if (!made->Make(*s)) return nullptr;
        copy = made.get();
        s->SetVideoCopy(std::move(made));
    }
    if (copy->generation != s->Generation()) {
        Raster::FinishDrawing();  // fills may still be pending on the pixels
        copy->Upload(*s);
        copy->newer = false;
        copy->generation = s->Generation();
    }
    return copy;
}

// ------------------------------------------------------------ shaders

const char* VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aDiffuse;
layout(location = 2) in vec2 aCoord0;
layout(location = 3) in vec2 aCoord1;
// 0: model space through uWorld, uView, uProjection; 1: clip space from the
// processor; 2: screen space (x, y in pixels, z, 1/w).
uniform int uSpace;
uniform mat4 uWorld, uView, uProjection;
uniform vec2 uTargetSize;
out vec4 vDiffuse;
out vec2 vCoord0;
out vec2 vCoord1;
void main() {
    if (uSpace == 2) {
        float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;
        vec3 ndc = vec3(2.0 * aPosition.xy / uTargetSize - 1.0, 2.0 * aPosition.z - 1.0);
        gl_Position = vec4(ndc * w, w);
    } else {
        vec4 c = uSpace == 0 ? uProjection * (uView * (uWorld * vec4(aPosition.xyz, 1.0)))
                             : aPosition;
        // Rows run from the top in the framebuffer as in the surface, and
        // depth runs from 0 to w.
        gl_Position = vec4(c.x, -c.y, 2.0 * c.z - c.w, c.w);
    }
    vDiffuse = aDiffuse;
    vCoord0 = aCoord0;
    vCoord1 = aCoord1;
}
)";

const char* FRAGMENT_SHADER = R"(#version 330 core
in vec4 vDiffuse;
in vec2 vCoord0;
in vec2 vCoord1;
uniform sampler2D uTexture0, uTexture1;
// Per stage: colour operation, its two arguments, the coordinate set.
uniform ivec4 uStage[2];
uniform bvec2 uHasTexture;
uniform vec4 uFactor;
out vec4 fragColour;
vec4 Argument(int a, vec4 current, vec4 texel) {
    if (a == 0) return vDiffuse;
    if (a == 2) return texel;
    if (a == 3) return uFactor;
    return current;
}
void main() {
    vec4 current = vDiffuse;
    for (int s = 0; s < 2; ++s) {
        int op = uStage[s].x;
        if (op == 1) break;
        vec2 coord = uStage[s].w == 0 ? vCoord0 : vCoord1;
        vec4 texel = vec4(1.0);
        if (uHasTexture[s]) texel = s == 0 ? texture(uTexture0, coord) : texture(uTexture1, coord);
        vec3 a = Argument(uStage[s].y, current, texel).rgb;
        vec3 b = Argument(uStage[s].z, current, texel).rgb;
        vec3 c = op == 2 ? a : op == 3 ? b : op == 4 ? a * b : op == 5 ? 2.0 * a * b : a + b;
        current = vec4(min(c, vec3(1.0)), current.a);
    }
    fragColour = vec4(current.rgb, 1.0);
}
)";

GLuint Compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
        TraceEvent(std::string("GL shader not compiled: ") + log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The colour operations as the software device combines them (the shader's
// numbering): 1 disabled, 2 first argument, 3 second, 4 product, 5 twice
// the product, 6 sum. Four times the product draws as twice, unknown
// operations disable the stage.
int StageOp(DWORD op) {
    switch (op) {
        case D3DTOP_SELECTARG1:
            return 2;
        case D3DTOP_SELECTARG2:
            return 3;
        case D3DTOP_MODULATE:
            return 4;
        case D3DTOP_MODULATE2X:
        case D3DTOP_MODULATE4X:
            return 5;
        case D3DTOP_ADD:
            return 6;
        default:
            return 1;
    }
}

// Arguments: 0 diffuse, 2 texture, 3 texture factor, anything else the
// current colour (modifiers are not applied).
int StageArg(DWORD arg) {
    DWORD a = arg & D3DTA_SELECTMASK;
    return a == D3DTA_DIFFUSE || a == D3DTA_TEXTURE || a == D3DTA_TFACTOR ? static_cast<int>(a) : 1;
}

GLenum DepthFunc(DWORD func) {
    static const GLenum funcs[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return func >= D3DCMP_NEVER && func <= D3DCMP_ALWAYS ? funcs[func - 1] : GL_LEQUAL;
}

// ------------------------------------------------------------ the device

class CGlDevice final : public CComObject<IDirect3DDevice7> {
public:
    CGlDevice(const GUID& id, CSurface* target, IDirect3DDevice7* states,
              std::shared_ptr<CGlContext> context)
        : transformOnGpu(id == IID_IDirect3DTnLHalDevice),
          target(target),
          states(states),
          context(std::move(context)) {
        target->AddRef();
        states->AddRef();
    }

    // Builds the program and the buffers and gives the target and its
    // z-buffer their video copies.
    HRESULT Open() {
        if (!context->MakeCurrent()) return DDERR_NODIRECTDRAWHW;
        GLuint vs = Compile(GL_VERTEX_SHADER, VERTEX_SHADER);
        GLuint fs = Compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
        if (!vs || !fs) return DDERR_NODIRECTDRAWHW;
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) return DDERR_NODIRECTDRAWHW;
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "uTexture0"), 0);
        glUniform1i(glGetUniformLocation(program, "uTexture1"), 1);
        for (const char* name : {"uSpace", "uWorld", "uView", "uProjection", "uTargetSize",
                                 "uStage", "uHasTexture", "uFactor"})
            uniforms.push_back(glGetUniformLocation(program, name));
        glGenVertexArrays(1, &vertexArray);
        glGenBuffers(2, buffers);
        glGenBuffers(1, &indexBuffer);
        glGenSamplers(2, samplers);
        if (!NoGlError()) return DDERR_NODIRECTDRAWHW;
        if (!TargetCopy(context, target)) return DDERR_OUTOFVIDEOMEMORY;
        if (CSurface* depth = target->FindAttached(DDSCAPS_ZBUFFER))
            if (!TargetCopy(context, depth)) return DDERR_OUTOFVIDEOMEMORY;
        return D3D_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return AnswerQuery(riid, IID_IDirect3DDevice7, object);
    }

    // The states and everything but drawing: the software device's.
    HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override { return states->GetCaps(desc); }
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID ctx) override {
        return states->EnumTextureFormats(callback, ctx);
    }
    HRESULT BeginScene() override { return states->BeginScene(); }
    HRESULT EndScene() override { return states->EndScene(); }
    HRESULT GetDirect3D(LPDIRECT3D7* direct3D) override { return states->GetDirect3D(direct3D); }
    HRESULT SetTransform(DWORD state, LPD3DMATRIX matrix) override {
        return states->SetTransform(state, matrix);
    }
    HRESULT GetTransform(DWORD state, LPD3DMATRIX matrix) override {
        return states->GetTransform(state, matrix);
    }
    HRESULT SetViewport(LPD3DVIEWPORT7 viewport) override { return states->SetViewport(viewport); }
    HRESULT GetViewport(LPD3DVIEWPORT7 viewport) override { return states->GetViewport(viewport); }
    HRESULT SetMaterial(LPD3DMATERIAL7 material) override { return states->SetMaterial(material); }
    HRESULT GetMaterial(LPD3DMATERIAL7 material) override { return states->GetMaterial(material); }
    HRESULT SetLight(DWORD index, LPD3DLIGHT7 light) override {
        return states->SetLight(index, light);
    }
    HRESULT GetLight(DWORD index, LPD3DLIGHT7 light) override {
        return states->GetLight(index, light);
    }
    HRESULT SetRenderState(DWORD state, DWORD value) override {
        return states->SetRenderState(state, value);
    }
    HRESULT GetRenderState(DWORD state, LPDWORD value) override {
        return states->GetRenderState(state, value);
    }
    HRESULT GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* texture) override {
        return states->GetTexture(stage, texture);
    }
    HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) override {
        return states->SetTexture(stage, texture);
    }
    HRESULT GetTextureStageState(DWORD stage, DWORD type, LPDWORD value) override {
        return states->GetTextureStageState(stage, type, value);
    }
    HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) override {
        return states->SetTextureStageState(stage, type, value);
    }
    HRESULT Load(LPDIRECTDRAWSURFACE7 destination, LPPOINT point, LPDIRECTDRAWSURFACE7 source,
                 LPRECT rect, DWORD flags) override {
        return states->Load(destination, point, source, rect, flags);
    }
    HRESULT LightEnable(DWORD index, BOOL enable) override {
        return states->LightEnable(index, enable);
    }
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override {
        return states->GetLightEnable(index, enable);
    }

    HRESULT Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR colour, D3DVALUE z,
                  DWORD) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::Clear"); hr != S_OK) return hr;
        if (count && !rects) return DDERR_INVALIDPARAMS;
        CSurface* depth = target->FindAttached(DDSCAPS_ZBUFFER);
        if ((flags & D3DCLEAR_ZBUFFER) && !depth) return D3DERR_INVALIDCALL;
        bool colourToo = (flags & D3DCLEAR_TARGET) != 0;
        bool depthToo = (flags & D3DCLEAR_ZBUFFER) != 0;
        if (!colourToo && !depthToo) return D3D_OK;
        CGlTarget* colourCopy = nullptr;
        CGlTarget* depthCopy = nullptr;
        if (!Bind(depthToo ? depth : nullptr, &colourCopy, &depthCopy)) return DDERR_SURFACELOST;
        // The colour as the target stores it, so that a cleared pixel reads
        // back as the software device would have written it.
        const CPixelLayout& l = target->Layout();
        uint32_t pixel = l.FromRgb(colour & 0xFFFFFF);
        float channel[3];
        for (int c = 0; c < 3; ++c) {
            uint32_t v = (pixel & l.masks[c]) >> l.shifts[c];
            channel[c] = l.bits[c]
                             ? static_cast<float>(v) / static_cast<float>((1u << l.bits[c]) - 1)
                             : 0.0f;
        }
        float zValue = ClearDepth(z);
        glClearColor(channel[0], channel[1], channel[2], 0.0f);
        glClearDepth(zValue);
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        glEnable(GL_SCISSOR_TEST);
        GLbitfield mask =
            (colourToo ? GL_COLOR_BUFFER_BIT : 0u) | (depthToo ? GL_DEPTH_BUFFER_BIT : 0u);
        for (const RECT& r :
             ClearedRects(count, rects, Viewport(), target->Width(), target->Height())) {
            glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
            glClear(mask);
        }
        if (colourToo) colourCopy->newer = true;
        if (depthToo) depthCopy->newer = true;
        return D3D_OK;
    }

    HRESULT DrawPrimitive(DWORD type, DWORD fvf, LPVOID vertices, DWORD count, DWORD) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::DrawPrimitive"); hr != S_OK) return hr;
        return Submit(type, fvf, vertices, count, nullptr, 0);
    }

    HRESULT DrawIndexedPrimitive(DWORD type, DWORD fvf, LPVOID vertices, DWORD count, WORD* indices,
                                 DWORD indexCount, DWORD) override {
        if (HRESULT hr = Fault("IDirect3DDevice7::DrawIndexedPrimitive"); hr != S_OK) return hr;
        return Submit(type, fvf, vertices, count, indices, indexCount, true);
    }

private:
    ~CGlDevice() override {
        if (context->MakeCurrent()) {
            glDeleteSamplers(2, samplers);
            glDeleteBuffers(1, &indexBuffer);
            glDeleteBuffers(2, buffers);
            glDeleteVertexArrays(1, &vertexArray);
            if (program) glDeleteProgram(program);
        }
        states->Release();
        target->Release();
    }

    DWORD RenderState(DWORD state) {
        DWORD value = 0;
        states->GetRenderState(state, &value);
        return value;
    }
    DWORD StageState(DWORD stage, DWORD type) {
        DWORD value = 0;
        states->GetTextureStageState(stage, type, &value);
        return value;
    }
    D3DVIEWPORT7 Viewport() {
        D3DVIEWPORT7 vp{};
        states->GetViewport(&vp);
        return vp;
    }
    D3DMATRIX Transform(DWORD state) {
        D3DMATRIX m{};
        states->GetTransform(state, &m);
        return m;
    }

    // Makes the context current and binds the target's framebuffer with
    // `depth` (or no depth) attached, both copies in step with the
    // processor's pixels.
    bool Bind(CSurface* depth, CGlTarget** colourOut, CGlTarget** depthOut) {
        if (!context->MakeCurrent()) return false;
        CGlTarget* colourCopy = TargetCopy(context, target);
        if (!colourCopy) return false;
        CGlTarget* depthCopy = depth ? TargetCopy(context, depth) : nullptr;
        if (depth && !depthCopy) return false;
        glBindFramebuffer(GL_FRAMEBUFFER, colourCopy->framebuffer);
        colourCopy->AttachDepth(depthCopy ? depthCopy->texture : 0);
        *colourOut = colourCopy;
        *depthOut = depthCopy;
        return true;
    }

    // Binds a stage's texture and sampler as the software device would
    // sample it; false when the texture cannot be made.
    bool BindStage(int s, bool* hasTexture) {
        *hasTexture = false;
        IDirectDrawSurface7* bound = nullptr;
        states->GetTexture(static_cast<DWORD>(s), &bound);
        CSurface* surface = CSurface::From(bound);
        if (bound) bound->Release();  // the state device keeps its reference
        if (!surface || surface->IsDepth()) return true;
        auto* copy = dynamic_cast<CGlTexture*>(surface->VideoCopy());
        if (!copy) {
            auto made = std::make_shared<CGlTexture>(context);
            copy = made.get();
            surface->SetVideoCopy(std::move(made));
        }
        glActiveTexture(GL_TEXTURE0 + s);
        if (!copy->Update(*surface)) return false;
        glBindTexture(GL_TEXTURE_2D, copy->name);
        // One bilinear switch for both filters; the nearest mip level when
        // mip filtering is on; clamping for clamp and border, wrapping else.
        bool bilinear = StageState(s, D3DTSS_MAGFILTER) != D3DTFG_POINT ||
                        StageState(s, D3DTSS_MINFILTER) != D3DTFN_POINT;
        DWORD mip = StageState(s, D3DTSS_MIPFILTER);
        bool mipmaps = mip == D3DTFP_POINT || mip == D3DTFP_LINEAR;
        GLint min = bilinear ? (mipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR)
                             : (mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
        auto wrap = [&](DWORD type) {
            DWORD a = StageState(s, type);
            return a == D3DTADDRESS_CLAMP || a == D3DTADDRESS_BORDER ? GL_CLAMP_TO_EDGE : GL_REPEAT;
        };
        glSamplerParameteri(samplers[s], GL_TEXTURE_MIN_FILTER, min);
        glSamplerParameteri(samplers[s], GL_TEXTURE_MAG_FILTER, bilinear ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(samplers[s], GL_TEXTURE_WRAP_S, wrap(D3DTSS_ADDRESSU));
        glSamplerParameteri(samplers[s], GL_TEXTURE_WRAP_T, wrap(D3DTSS_ADDRESSV));
        glBindSampler(static_cast<GLuint>(s), samplers[s]);
        *hasTexture = true;
        return true;
    }

    HRESULT Submit(DWORD type, DWORD fvf, LPVOID vertices, DWORD count, WORD* indices,
                   DWORD indexCount, bool indexed = false) {
        CCheckedDraw checked;
        if (HRESULT hr =
                CheckDraw(type, fvf, vertices, count, indices, indexCount, indexed, &checked);
            hr != D3D_OK)
            return hr;
        const Raster::CVertexLayout& layout = checked.layout;
        static const GLenum modes[] = {GL_POINTS,    GL_LINES,          GL_LINE_STRIP,
                                       GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
        DWORD bits = target->Format().dwRGBBitCount;
        if (bits != 16 && bits != 32) return DDERR_INVALIDPIXELFORMAT;

        CSurface* depth = target->FindAttached(DDSCAPS_ZBUFFER);
        CGlTarget* colourCopy = nullptr;
        CGlTarget* depthCopy = nullptr;
        if (!Bind(depth, &colourCopy, &depthCopy)) return DDERR_SURFACELOST;
        glUseProgram(program);

        // Raster state.
        D3DVIEWPORT7 vp = Viewport();
        int clipX1 = static_cast<int>(vp.dwX + vp.dwWidth);
        int clipY1 = static_cast<int>(vp.dwY + vp.dwHeight);
        if (depth) {
            clipX1 = std::min(clipX1, depth->Width());
            clipY1 = std::min(clipY1, depth->Height());
        }
        glEnable(GL_SCISSOR_TEST);
        glScissor(static_cast<GLint>(vp.dwX), static_cast<GLint>(vp.dwY),
                  std::max(0, clipX1 - static_cast<int>(vp.dwX)),
                  std::max(0, clipY1 - static_cast<int>(vp.dwY)));
        if (layout.transformed) {
            glViewport(0, 0, target->Width(), target->Height());
            glDepthRange(0.0, 1.0);
        } else {
            glViewport(static_cast<GLint>(vp.dwX), static_cast<GLint>(vp.dwY),
                       static_cast<GLsizei>(vp.dwWidth), static_cast<GLsizei>(vp.dwHeight));
            glDepthRange(vp.dvMinZ, vp.dvMaxZ);
        }
        bool depthTest = depthCopy && RenderState(D3DRENDERSTATE_ZENABLE) != D3DZB_FALSE;
        bool depthWrite = depthTest && RenderState(D3DRENDERSTATE_ZWRITEENABLE) != 0;
        if (depthTest)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        glDepthFunc(DepthFunc(RenderState(D3DRENDERSTATE_ZFUNC)));
        glDepthMask(depthWrite ? GL_TRUE : GL_FALSE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        glDisable(GL_BLEND);
        glDisable(GL_DITHER);
        // The framebuffer's rows run from the top, so a triangle clockwise
        // on the screen is counter-clockwise to OpenGL.
        DWORD cull = RenderState(D3DRENDERSTATE_CULLMODE);
        if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
            glEnable(GL_CULL_FACE);
            glFrontFace(GL_CCW);
            glCullFace(cull == D3DCULL_CCW ? GL_BACK : GL_FRONT);
        } else {
            glDisable(GL_CULL_FACE);
        }
        DWORD fill = RenderState(D3DRENDERSTATE_FILLMODE);
        glPolygonMode(GL_FRONT_AND_BACK,
                      fill == D3DFILL_WIREFRAME || fill == D3DFILL_POINT ? GL_LINE : GL_FILL);

        // The two texture stages.
        GLint stage[8];
        GLint hasTexture[2] = {0, 0};
        for (int s = 0; s < Raster::RASTER_STAGES; ++s) {
            bool has = false;
            int op = StageOp(StageState(s, D3DTSS_COLOROP));
            if (op != 1 && !BindStage(s, &has)) return DDERR_OUTOFVIDEOMEMORY;
            stage[s * 4 + 0] = op;
            stage[s * 4 + 1] = StageArg(StageState(s, D3DTSS_COLORARG1));
            stage[s * 4 + 2] = StageArg(StageState(s, D3DTSS_COLORARG2));
            stage[s * 4 + 3] = (StageState(s, D3DTSS_TEXCOORDINDEX) & 0xFFFF) ? 1 : 0;
            hasTexture[s] = has ? 1 : 0;
        }
        DWORD factor = RenderState(D3DRENDERSTATE_TEXTUREFACTOR);
        glUniform4f(uniforms[7], static_cast<float>((factor >> 16) & 0xFF) / 255.0f,
                    static_cast<float>((factor >> 8) & 0xFF) / 255.0f,
                    static_cast<float>(factor & 0xFF) / 255.0f,
                    static_cast<float>(factor >> 24) / 255.0f);
        glUniform4iv(uniforms[5], 2, stage);
        glUniform2iv(uniforms[6], 1, hasTexture);

        // Vertices: positions in model space for the GPU to transform, or
        // in clip space transformed here; screen-space vertices as given.
        int space = layout.transformed ? 2 : (transformOnGpu ? 0 : 1);
        glUniform1i(uniforms[0], space);
        glUniform2f(uniforms[4], static_cast<float>(target->Width()),
                    static_cast<float>(target->Height()));
        const D3DMATRIX world = Transform(D3DTRANSFORMSTATE_WORLD);
        const D3DMATRIX view = Transform(D3DTRANSFORMSTATE_VIEW);
        const D3DMATRIX projection = Transform(D3DTRANSFORMSTATE_PROJECTION);
        // Row vectors times row-major matrices: the same memory read as
        // column-major matrices times column vectors.
        glUniformMatrix4fv(uniforms[1], 1, GL_FALSE, &world._11);
        glUniformMatrix4fv(uniforms[2], 1, GL_FALSE, &view._11);
        glUniformMatrix4fv(uniforms[3], 1, GL_FALSE, &projection._11);

        glBindVertexArray(vertexArray);
        const auto* bytes = static_cast<const uint8_t*>(vertices);
        size_t size = static_cast<size_t>(count) * static_cast<size_t>(layout.stride);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), bytes, GL_STREAM_DRAW);
        const GLsizei stride = layout.stride;
        auto at = [](int offset) {
            return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
        };
        if (space == 1) {
            clip.resize(static_cast<size_t>(count) * 4);
            for (DWORD i = 0; i < count; ++i) {
                float p[4];
                std::memcpy(p, bytes + static_cast<size_t>(i) * layout.stride, 12);
                p[3] = 1.0f;
                for (const D3DMATRIX* m : {&world, &view, &projection}) Apply(*m, p);
                std::memcpy(&clip[static_cast<size_t>(i) * 4], p, sizeof(p));
            }
            glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(clip.size() * sizeof(float)),
                         clip.data(), GL_STREAM_DRAW);
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        } else {
            glVertexAttribPointer(0, layout.transformed ? 4 : 3, GL_FLOAT, GL_FALSE, stride, at(0));
        }
        glEnableVertexAttribArray(0);
        if (layout.diffuse >= 0) {
            glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                                  at(layout.diffuse));
            glEnableVertexAttribArray(1);
        } else {
            glDisableVertexAttribArray(1);
            glVertexAttrib4f(1, 1.0f, 1.0f, 1.0f, 1.0f);
        }
        for (int k = 0; k < Raster::RASTER_COORD_SETS; ++k) {
            // A missing second set repeats the first.
            int offset = layout.texCoords[k] >= 0 ? layout.texCoords[k] : layout.texCoords[0];
            GLuint location = static_cast<GLuint>(2 + k);
            if (offset >= 0) {
                glVertexAttribPointer(location, 2, GL_FLOAT, GL_FALSE, stride, at(offset));
                glEnableVertexAttribArray(location);
            } else {
                glDisableVertexAttribArray(location);
                glVertexAttrib2f(location, 0.0f, 0.0f);
            }
        }
        GLenum mode = modes[type - 1];
        if (indices) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                         static_cast<GLsizeiptr>(indexCount * sizeof(WORD)), indices,
                         GL_STREAM_DRAW);
            glDrawElements(mode, static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT, nullptr);
        } else {
            glDrawArrays(mode, 0, static_cast<GLsizei>(count));
        }
        colourCopy->newer = true;
        if (depthWrite) depthCopy->newer = true;
        return D3D_OK;
    }

    // p = p * m for a row vector.
    static void Apply(const D3DMATRIX& m, float p[4]) {
        const float* e = &m._11;
        float out[4];
        for (int c = 0; c < 4; ++c)
            out[c] = p[0] * e[c] + p[1] * e[4 + c] + p[2] * e[8 + c] + p[3] * e[12 + c];
        std::memcpy(p, out, sizeof(out));
    }

    const bool transformOnGpu;
    CSurface* target;
    IDirect3DDevice7* states;
    std::shared_ptr<CGlContext> context;
    GLuint program = 0;
    std::vector<GLint> uniforms;
    GLuint vertexArray = 0;
    GLuint buffers[2] = {0, 0};
    GLuint indexBuffer = 0;
    GLuint samplers[2] = {0, 0};
    std::vector<float> clip;
};

}  // namespace

HRESULT CreateGlDevice(const GUID& id, CSurface* target, IDirect3DDevice7* states,
                       IDirect3DDevice7** created) {
    *created = nullptr;
    std::shared_ptr<CGlContext> context = AcquireGlContext();
    if (!context) return DDERR_NODIRECTDRAWHW;
    auto* device = new CGlDevice(id, target, states, std::move(context));
    HRESULT hr = device->Open();
    if (FAILED(hr)) {
        device->Release();
        return hr;
    }
    *created = device;
    return D3D_OK;
}

}  // namespace Platform
