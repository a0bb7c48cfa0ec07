#include "compiler/brushuse.h"

#include <cctype>

namespace {

std::string Lower(const std::string& text) {
    std::string s = text;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

CTextureConvention TextureConvention(const std::string& name) {
    std::string n = Lower(name);
    size_t slash = n.find_last_of('/');
    if (slash != std::string::npos) n = n.substr(slash + 1);
    // Some tool sets prefix their names once more: "toolsclip".
    if (n.rfind("tools", 0) == 0 && n.size() > 5) n = n.substr(5);
    CTextureConvention convention;
    if (n.empty()) return convention;
    convention.liquid = n[0] == '*';
    // A leading '{' marks a see-through fence texture: drawn whatever its name
    // ("{trigger" is a fence, not the trigger tool).
    if (n[0] == '{') return convention;
    std::string base = convention.liquid || n[0] == '!' ? n.substr(1) : n;
    convention.sky = !convention.liquid && base.rfind("sky", 0) == 0;
    if (base == "clip" || base == "trigger" || base == "hint" || base == "origin" ||
        base == "hintskip" || base == "playerclip" || base == "monsterclip") {
        convention.drawn = false;
        convention.toolBrush = true;
    } else if (base == "skip" || base == "nodraw" || base == "null" ||
               (convention.liquid && EndsWith(base, "skip"))) {
        convention.drawn = false;
    }
    return convention;
}

bool IsWorldBrushEntity(const std::string& className) {
    const std::string c = Lower(className);
    // Detail brushes stay in the structure: the flood and the sealing treat
    // them as walls, so the leaves inside them are closed.
    return c == "worldspawn" || c == "func_group" || c == "func_detail" ||
           c == "func_detail_wall" || c == "func_detail_fence";
}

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
