/*
 * Sorts brushes and faces by their texture and class names, ignoring case. TextureConvention
 * judges one name, and BrushUse joins the verdicts of a brush's faces with its entity class to
 * choose dropped, passable or solid. On a finished face set, AddLiquidInsides appends reversed
 * copies of liquid faces and flags them passable, while HideFacesAgainstSolids uses such flags to
 * retexture passable faces that lie against solid brushes.
 */
#include "compiler/brushuse.h"

#include <algorithm>
#include <cctype>

#include "compiler/facegeom.h"
#include "compiler/threadpool.h"

namespace {

std::string Lower(const std::string& text) {
    std::string s = text;
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Works on the last path part: "tools/toolsclip" becomes "toolsclip", then "clip", a tool texture
// that is not drawn. "*lavaskip" is liquid and, by its ending, not drawn either.
CTextureConvention TextureConvention(const std::string& name) {
    std::string n = Lower(name);
    size_t slash = n.find_last_of('/');
    if (slash != std::string::npos) n = n.substr(slash + 1);
    // Some tool sets prefix their names once more: "toolsclip".
    if (n.rfind("tools", 0) == 0 && n.size() > 5) n = n.substr(5);
    CTextureConvention convention;
    if (n.empty()) return convention;
    // '*' in front marks a liquid, and so does '!' in the other convention.
    convention.liquid = n[0] == '*' || n[0] == '!';
    // A leading '{' marks a see-through fence texture: drawn whatever its name
    // ("{trigger" is a fence, not the trigger tool).
    if (n[0] == '{') return convention;
    std::string base = convention.liquid ? n.substr(1) : n;
    convention.sky = !convention.liquid && base.rfind("sky", 0) == 0;
    // Whole names are compared here, so "clip2" stays an ordinary texture, whereas sky above needs
    // only the prefix.
    if (base == "clip" || base == "trigger" || base == "hint" || base == "origin" ||
        base == "hintskip" || base == "playerclip" || base == "monsterclip") {
        convention.drawn = false;
        convention.toolBrush = true;
    } else if (base == "skip" || base == "nodraw" || base == "null" ||
               (convention.liquid && EndsWith(base, "skip"))) {
        // Without the tool mark BrushUse keeps the brush: a world brush all in "skip" still comes
        // out solid.
        convention.drawn = false;
    }
    return convention;
}

bool IsWorldBrushEntity(const std::string& className) {
    const std::string c = Lower(className);
    // Detail brushes (func_detail and its variants) are drawn where they
    // stand but, like every other brush entity, seal nothing.
    return c == "worldspawn" || c == "func_group";
}

bool CastsShadow(const std::string& className, const std::string& shadowKey) {
    const std::string c = Lower(className);
    if (c == "func_detail" || c == "func_detail_wall" || c == "func_detail_fence") return true;
    return shadowKey == "1";
}

// Being dropped wins over being liquid, and a single liquid face makes the whole brush passable.
// Faces of "clip" and "skip" drop the brush; "clip" beside a drawn texture keeps it.
EBrushUse BrushUse(const std::string& className, const std::vector<std::string>& faceTextures) {
    const std::string c = Lower(className);
    if (c.rfind("trigger_", 0) == 0 || faceTextures.empty()) return EBrushUse::BRUSH_DROPPED;
    bool anyDrawn = false, anyTool = false, liquid = false;
    for (const std::string& name : faceTextures) {
        CTextureConvention convention = TextureConvention(name);
        anyDrawn |= convention.drawn;
        anyTool |= convention.toolBrush;
        liquid |= convention.liquid;
    }
    // A clip or hint brush often has skip on its other faces.
    if (anyTool && !anyDrawn) return EBrushUse::BRUSH_DROPPED;
    if (liquid || !IsWorldBrushEntity(c)) return EBrushUse::BRUSH_PASSABLE;
    return EBrushUse::BRUSH_SOLID;
}

int32_t AddLiquidInsides(CFaceSet& set, std::vector<uint8_t>& passable,
                         const std::vector<std::string>& names, int32_t hiddenTexture) {
    // Fixed before the loop, because AddFace grows the set and the copies must not be copied
    // again.
    const int32_t count = set.count;
    int32_t added = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t texture = set.faces[i].textureIndex;
        if (texture < 0 || texture >= static_cast<int32_t>(names.size()) ||
            !TextureConvention(names[texture]).liquid || set.faces[i].vertexCount < 3)
            continue;
        CFace inside;
        CopyFace(inside, set.faces[i]);
        // Reversed corners turn the winding round, to agree with the negated plane below.
        std::reverse(inside.vertices.get(), inside.vertices.get() + inside.vertexCount);
        inside.facePlane.reset();
        inside.textureIndex = hiddenTexture;
        const CPlane turned = -set.planes[i];
        AddFace(inside, turned, set.count, set, false);
        ++added;
    }
    passable.resize(set.count, 0);
    std::fill(passable.begin() + count, passable.end(), uint8_t(1));
    return added;
}

namespace {

// How far in front of a face a point is looked at, and how deep inside a
// brush it must then lie.
constexpr float AGAINST_LOOK = 0.5f;
// With the look of 0.5, a solid may stand up to 0.4 off the face and still count, since the point
// then lies 0.1 inside it.
constexpr float AGAINST_MARGIN = 0.1f;

bool InsideSomeBrush(const std::vector<CConvexBrush>& solids, const CVector& p) {
    for (const CConvexBrush& brush : solids)
        if (BrushContains(brush, p, AGAINST_MARGIN)) return true;
    return false;
}

}  // namespace

int32_t HideFacesAgainstSolids(CFaceSet& set, const std::vector<uint8_t>& passable,
                               const std::vector<CConvexBrush>& solids, int32_t hiddenTexture,
                               int threads) {
    // One byte per face lets each thread write its own element; textures change only after the
    // parallel loop.
    std::vector<uint8_t> hidden(set.count, 0);
    ParallelFor(set.count, threads, [&](int32_t i) {
        const CFace& face = set.faces[i];
        // The flags go by id, but planes and results by position in the set.
        const int32_t id = set.ids[i];
        if (id < 0 || id >= static_cast<int32_t>(passable.size()) || !passable[id] ||
            face.vertexCount < 3 || face.textureIndex == hiddenTexture)
            return;
        CVector centre(0, 0, 0);
        for (int32_t k = 0; k < face.vertexCount; ++k) centre += face.vertices[k].Position();
        centre /= static_cast<float>(face.vertexCount);
        const CVector look = set.planes[i].normal * AGAINST_LOOK;
        if (!InsideSomeBrush(solids, centre + look)) return;
        for (int32_t k = 0; k < face.vertexCount; ++k) {
            // A corner 100 from the centre is tested at 90, as a solid ending flush with the
            // face's edge would fail the margin at the corner itself.
            const CVector near = face.vertices[k].Position() * 0.9f + centre * 0.1f;
            if (!InsideSomeBrush(solids, near + look)) return;
        }
        hidden[i] = 1;
    });
    int32_t count = 0;
    for (int32_t i = 0; i < set.count; ++i)
        if (hidden[i]) {
            set.faces[i].textureIndex = hiddenTexture;
            ++count;
        }
    return count;
}
