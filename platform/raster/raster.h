// The software rasterizer: screen-space triangles and lines with per-pixel
// depth, two texture stages and perspective-correct texture coordinates.
// All state arrives resolved in CRasterConfig, once per primitive.
#pragma once

#include <cstdint>
#include <vector>

namespace Raster {

constexpr int RASTER_STAGES = 2;
constexpr int RASTER_COORD_SETS = 2;

// One mip level of a texture, converted to 0xAARRGGBB.
struct CTextureLevel {
    const uint32_t* texels = nullptr;
    int width = 0;
    int height = 0;
    int widthShift = -1;  // log2 of the width when a power of two, else -1
    int heightShift = -1;
};

// Level 0 of a texture as column pairs for one address mode: entry (i, j)
// holds the texels of column i - c in rows j - c and j - c + 1 (c = 1 on a
// clamped axis, whose entries start one texel before the edge; 0 on a
// wrapped one), wrapping or clamping applied and a wrapped or clamped column
// appended at the row's end, so that entries i and i + 1, one 16-byte load,
// hold the four texels of a bilinear sample.
struct CQuadTable {
    std::vector<uint32_t> pairs;       // two texels per entry: upper, lower
    int stride = 0;                    // entries per row
    const uint32_t* source = nullptr;  // the texels it was built from
    int width = 0, height = 0;
};

struct CTexture {
    std::vector<std::vector<uint32_t>> storage;
    std::vector<CTextureLevel> levels;  // level 0 is the largest
    // Built on first use for each address mode (clampU + 2 * clampV); whoever
    // changes the texels calls ForgetQuads.
    mutable CQuadTable quads[4];
    void ForgetQuads() {
        for (CQuadTable& q : quads) q = CQuadTable{};
    }
};

enum class CombineOp : uint8_t { DISABLE, SELECT_ARG1, SELECT_ARG2, MODULATE, MODULATE2X, ADD };
enum class Arg : uint8_t { DIFFUSE, CURRENT, TEXTURE, TFACTOR };
enum class DepthFunc : uint8_t {
    NEVER,
    LESS,
    EQUAL,
    LESS_EQUAL,
    GREATER,
    NOT_EQUAL,
    GREATER_EQUAL,
    ALWAYS
};
enum class Cull : uint8_t { NONE, CW, CCW };
enum class TargetFormat : uint8_t { RGB565, RGB555, XRGB8888 };

struct CStageConfig {
    CombineOp op = CombineOp::DISABLE;
    Arg arg1 = Arg::TEXTURE;
    Arg arg2 = Arg::CURRENT;
    int coordSet = 0;                   // which texture coordinates address the texture
    const CTexture* texture = nullptr;  // null: the texture argument is opaque white
    bool clampU = false, clampV = false;
    bool bilinear = true;
    bool mipmaps = false;  // choose the nearest mip level per pixel
};

struct CRasterConfig {
    // Colour target.
    uint8_t* colour = nullptr;
    int pitch = 0;  // bytes
    TargetFormat format = TargetFormat::RGB565;
    // Depth target: one float per pixel, or null.
    float* depth = nullptr;
    int depthPitch = 0;  // floats
    bool depthTest = true;
    bool depthWrite = true;
    DepthFunc depthFunc = DepthFunc::LESS_EQUAL;
    // Pixels outside [clipX0, clipX1) x [clipY0, clipY1) are never drawn.
    int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    Cull cull = Cull::CCW;
    bool wireframe = false;
    // The baseline passes alone, none of the fast ones (fused spans, wide
    // vectors): the reference device's plain path.
    bool plain = false;
    uint32_t textureFactor = 0xFFFFFFFF;
    CStageConfig stages[RASTER_STAGES];
    int stageCount = 0;  // stages before the first disabled one
    bool usesDiffuse = false;
    bool usesCoords[RASTER_COORD_SETS] = {false, false};
    bool usesFactor = false;
};

// A vertex after projection: screen position, depth, 1/w, and the
// attributes that are linear in screen space (texture coordinates times
// 1/w, colour channels 0 ... 255).
struct CScreenVertex {
    float x, y, z, invW;
    float uw[RASTER_COORD_SETS], vw[RASTER_COORD_SETS];
    float r, g, b, a;
};

// Counts for tests and benchmarks.
struct CRasterStats {
    uint64_t triangles = 0;
    uint64_t fragments = 0;  // pixels rasterized, before the depth test
    uint64_t pixels = 0;     // pixels that passed the depth test
};

void DrawTriangle(const CRasterConfig& config, const CScreenVertex& v0, const CScreenVertex& v1,
                  const CScreenVertex& v2, CRasterStats* stats);

// An attribute as a linear function of the screen position.
struct CGradient {
    double dx = 0, dy = 0, c = 0;
    double At(double x, double y) const { return dx * x + dy * y + c; }
};

// Gradients of the attributes that vary over a triangle.
struct CSetup {
    CGradient z, invW, uw[RASTER_COORD_SETS], vw[RASTER_COORD_SETS], r, g, b, a;
    bool hasGradients = false;  // false for lines: no mip selection there
};

// What the fused pass needs of a triangle's state, resolved once: a
// bilinear stage reads its quad table, a point-sampled one level 0.
struct CFusedStage {
    const CQuadTable* table = nullptr;
    const CTextureLevel* level = nullptr;  // point sampling (table null)
    int set = 0;
    bool clampU = false, clampV = false;
};
struct CFusedPlan {
    CFusedStage stages[RASTER_STAGES];
    int stageCount = 0;
    bool depthTest = false, lessEqual = true, depthWrite = false;
};

// One edge's bound on a row's span, floor(P / D) for a numerator P that
// grows by the same step every row, kept as quotient and remainder.
struct CSpanBound {
    int kind;         // 1: lower bound on x, -1: upper bound, 0: horizontal edge
    int64_t q, r, D;  // floor(P / D) = q, P mod D = r; horizontal: q is k itself
    int64_t qs, rs;   // the step of P per row, split the same way
};

// A filled triangle set up once (gradients, span bounds at its first row,
// the shading plan) and then drawn in any ranges of rows: each row comes out
// as DrawTriangle draws it, so a frame can be drawn strip by strip.
struct CPreparedTriangle {
    CSetup setup;
    CSpanBound bounds[3];
    int yStart = 0, yEnd = -1;  // the rows it covers within the clip rectangle
    bool fused = false;
    CFusedPlan plan;
};

// Sets up a filled triangle; false when it draws nothing (culled, empty,
// outside the clip rows). Counts the triangle as DrawTriangle does.
bool PrepareTriangle(const CRasterConfig& config, const CScreenVertex& v0, const CScreenVertex& v1,
                     const CScreenVertex& v2, CPreparedTriangle* out, CRasterStats* stats);
// Draws the rows y0 ... y1 - 1 of a prepared triangle (clamped to its own).
void DrawTriangleRows(const CRasterConfig& config, const CPreparedTriangle& triangle, int y0,
                      int y1, CRasterStats* stats);
// A line from a to b, the end point excluded, depth-tested like a triangle.
void DrawLine(const CRasterConfig& config, const CScreenVertex& a, const CScreenVertex& b,
              CRasterStats* stats);

// Lines drawn one after another as DrawLine draws each, their pixels
// shaded together in chunks, which saves the cost of shading the few
// pixels of each short line alone (wireframe drawing). One batch at a time
// per thread; the destructor shades what is left.
class CLineBatch {
public:
    CLineBatch(const CRasterConfig& config, CRasterStats* stats);
    ~CLineBatch();
    CLineBatch(const CLineBatch&) = delete;
    CLineBatch& operator=(const CLineBatch&) = delete;
    void Add(const CScreenVertex& a, const CScreenVertex& b);

private:
    const CRasterConfig& config;
    CRasterStats* stats;
};

// Whether the processor's widest vector instructions (AVX2) may be used
// where present; off, the baseline SSE2 code runs. For tests of both.
void AllowWideVectors(bool allowed);
// Whether the wide sampler reads the two columns of a bilinear sample as
// one pair of adjacent texels where it can; off, texel by texel. The
// pictures are the same either way. For tests of both.
void AllowPairedColumns(bool allowed);

// Whether triangle spans of the viewer's configurations (one or two
// texture stages, bilinear or point-sampled, the second modulating, float depth, 5-6-5
// output) are shaded eight pixels at a time in one pass, with AVX2 where
// present. The pictures are the same either way. For tests of both.
void AllowFusedSpans(bool allowed);

// Builds what drawing with the config builds on first use (the textures'
// quad tables), so that several threads may then draw with it at once.
void PrepareShared(const CRasterConfig& config);

// Fills the config's stage pipeline fields that derive from the stages
// (stageCount, usesDiffuse, usesCoords, usesFactor).
void ResolveStages(CRasterConfig& config);

}  // namespace Raster
