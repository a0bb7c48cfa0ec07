#include "compiler/brushmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "compiler/brushuse.h"
#include "compiler/tokenizer.h"
#include "core/matrix.h"

namespace {

// Reads the brush map: every entity's keys, and the brushes of the world
// entities as faces. A plane line is three points, a texture name and
// either bracketed axes with offsets or the older offsets-only form, then
// rotation and scales.
class CMapSourceReader {
public:
    CMapSourceReader(CTokenizer& tokenizer, CFaceList& list, std::vector<CConvexBrush>& brushes,
                     std::unordered_set<const CFaceListNode*>& passableFaces)
        : tokenizer(tokenizer), list(list), brushes(brushes), passableFaces(passableFaces) {}

    void Read(std::vector<CMapEntity>& entities) {
        CToken token;
        while (Next(token)) {
            if (!token.Equals("{")) continue;  // words outside entities (comments)
            CMapEntity entity;
            entityNumber = static_cast<int32_t>(entities.size());
            ReadEntity(entity);
            entities.push_back(std::move(entity));
        }
    }

private:
    bool Next(CToken& token) {
        if (!pending.empty()) {
            token = pending.front();
            pending.pop_front();
            return true;
        }
        return tokenizer.NextToken(token);
    }
    void PutBack(const CToken& token) { pending.push_front(token); }

    float Number() {
        CToken token;
        Next(token);
        return token.ToFloat();
    }

    void ReadEntity(CMapEntity& entity) {
        CToken token;
        std::string key;
        bool haveKey = false;
        std::vector<int32_t> brushFaces;  // faces per brush, in order
        entityBrushes.clear();
        while (Next(token)) {
            if (token.Equals("}")) break;
            if (token.Equals("{")) {
                int32_t before = list.faceCount;
                ReadBrush();
                brushFaces.push_back(list.faceCount - before);
                continue;
            }
            const char* text = token.GetText();
            if (!text || text[0] != '"') continue;  // comment words
            if (!haveKey) {
                key = UnquotedText(text);
                haveKey = true;
            } else {
                entity.keys.emplace_back(key, UnquotedText(text));
                haveKey = false;
            }
        }
        // Keep the brushes the editors' conventions draw; brush entities and
        // liquids are drawn but close no portal and seal nothing.
        const std::string className = entity.Value("classname");
        // The entity's faces are the newest of the list; walk them brush by
        // brush, newest brush first.
        CFaceListNode** slot = &list.faceList;
        for (auto n = brushFaces.rbegin(); n != brushFaces.rend(); ++n) {
            std::vector<std::string> textures;
            CFaceListNode* node = *slot;
            for (int32_t i = 0; i < *n && node; ++i, node = node->next)
                textures.push_back(node->nameRef ? UnquotedText(node->nameRef->name.GetText())
                                                 : std::string());
            const EBrushUse use = BrushUse(className, textures);
            const bool keep = use != EBrushUse::BRUSH_DROPPED;
            for (int32_t i = 0; i < *n && *slot; ++i) {
                if (keep) {
                    if (use == EBrushUse::BRUSH_PASSABLE) passableFaces.insert(*slot);
                    slot = &(*slot)->next;
                    continue;
                }
                CFaceListNode* dropped = *slot;
                *slot = dropped->next;
                dropped->face.Clear();
                delete dropped;
                --list.faceCount;
            }
            if (keep && *n > 0) {
                ++entity.brushCount;
                CConvexBrush& brush = entityBrushes[brushFaces.rend() - n - 1];
                if (!brush.planes.empty() && use == EBrushUse::BRUSH_SOLID)
                    brushes.push_back(std::move(brush));
            }
        }
    }

    // One brush up to its closing brace.
    void ReadBrush() {
        int32_t n = 0;
        CToken token;
        struct CSide {
            CPlane plane;
            CToken name;
            CTexMapping mapping;
        };
        std::vector<CSide> sides;
        CVector pointSum(0, 0, 0);
        while (Next(token)) {
            if (token.Equals("}")) break;
            if (!token.Equals("(")) continue;  // stray words inside a brush
            CVector points[3];
            bool ok = true;
            bool ended = false;
            for (int k = 0; k < 3 && ok; ++k) {
                if (k > 0) {
                    if (!Next(token)) {
                        ended = true;
                        break;
                    }
                    if (!token.Equals("(")) {
                        ok = false;
                        break;
                    }
                }
                float a = Number(), b = Number(), c = Number();
                points[k] = CVector(a, c, b);
                Next(token);  // ")"
            }
            if (ended) break;
            if (!ok) {
                PutBack(token);  // perhaps the brace that ends the brush
                continue;
            }
            CToken name;
            if (!Next(name)) break;
            if (name.Equals("{")) {
                // The tokenizer cuts the brace off names such as "{grate".
                CToken rest;
                if (!Next(rest)) break;
                std::string joined = std::string("{") + (rest.GetText() ? rest.GetText() : "");
                name.Set(joined.c_str());
            }
            CTexMapping mapping{};
            if (!ReadMapping(points, mapping)) continue;
            CPlane plane(points[0], points[1], points[2]);
            if (!std::isfinite(plane.d) || !std::isfinite(plane.normal.x)) continue;
            for (const CVector& p : points) pointSum += p;
            sides.push_back({plane, name, mapping});
        }
        // Each face starts as a square around the brush's plane points, so
        // a brush far from the origin keeps its faces.
        const CVector around =
            sides.empty() ? CVector(0, 0, 0) : pointSum / static_cast<float>(3 * sides.size());
        for (CSide& side : sides) {
            CFace base;
            if (!MakeBrushBaseFaceAt(side.plane, around, base)) break;
            auto* node = new CFaceListNode;
            node->face = std::move(base);
            node->next = list.faceList;
            list.faceList = node;
            ApplyBrushMapping(node->face, side.mapping);
            node->planeRef = AddPlane(&list.planeTree, side.plane);
            node->nameRef = AddTextureName(&list.nameTree, side.name);
            node->mappingRef = AddMapping(&list.mappingTree, side.mapping);
            ++list.faceCount;
            ++n;
        }
        CutBrushFaces(list.faceList, n);
        // The brush's planes facing out, and the bounds of its faces.
        CConvexBrush brush;
        CVector sum(0, 0, 0);
        int32_t corners = 0;
        CFaceListNode* node = list.faceList;
        for (int32_t i = 0; i < n && node; ++i, node = node->next) {
            if (node->planeRef) brush.planes.push_back(node->planeRef->plane);
            for (int32_t k = 0; k < node->face.vertexCount; ++k, ++corners) {
                CVector p = node->face.vertices[k].Position();
                sum += p;
                if (corners == 0) brush.low = brush.high = p;
                brush.low = CVector(std::min(brush.low.x, p.x), std::min(brush.low.y, p.y),
                                    std::min(brush.low.z, p.z));
                brush.high = CVector(std::max(brush.high.x, p.x), std::max(brush.high.y, p.y),
                                     std::max(brush.high.z, p.z));
            }
        }
        if (corners > 0) {
            CVector centre = sum / static_cast<float>(corners);
            for (CPlane& plane : brush.planes)
                if (plane.Distance(centre) > 0) plane = -plane;
        } else {
            brush.planes.clear();
        }
        brush.entity = entityNumber;
        brush.number = static_cast<int32_t>(entityBrushes.size());
        entityBrushes.push_back(std::move(brush));
    }

    bool ReadMapping(const CVector* points, CTexMapping& mapping) {
        CToken token;
        if (!Next(token)) return false;
        if (token.Equals("[")) {
            float a = Number(), b = Number(), c = Number();
            mapping.sAxis = CVector(a, c, b);
            Next(token);
            mapping.sOffset = token.ToInt();
            Next(token);  // "]"
            Next(token);  // "["
            a = Number(), b = Number(), c = Number();
            mapping.tAxis = CVector(a, c, b);
            Next(token);
            mapping.tOffset = token.ToInt();
            Next(token);  // "]"
            mapping.rotation = Number();
            mapping.sScale = Number();
            mapping.tScale = Number();
            if (mapping.rotation != 0) {
                CVector axis = Cross(mapping.tAxis, mapping.sAxis);
                float angle = mapping.rotation * 3.14159f / 180.0f;
                CMatrix m(true);
                m.RotationAxis(axis.x, axis.y, axis.z, angle, true);
                mapping.sAxis = Normalized(Transform(mapping.sAxis, m));
                mapping.tAxis = Normalized(Transform(mapping.tAxis, m));
            }
        } else {
            // Offsets, rotation and scales only: the axes follow the plane's
            // nearest axis in the file's coordinates (z up).
            mapping.sOffset = token.ToInt();
            Next(token);
            mapping.tOffset = token.ToInt();
            mapping.rotation = Number();
            mapping.sScale = Number();
            mapping.tScale = Number();
            CPlane plane(points[0], points[1], points[2]);
            CVector n = WorldToMap(plane.normal);
            CVector s, t;
            float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
            if (az >= ax && az >= ay) {
                s = CVector(1, 0, 0);
                t = CVector(0, -1, 0);
            } else if (ax >= ay) {
                s = CVector(0, 1, 0);
                t = CVector(0, 0, -1);
            } else {
                s = CVector(1, 0, 0);
                t = CVector(0, 0, -1);
            }
            float angle = mapping.rotation * 3.14159f / 180.0f;
            float cs = std::cos(angle), sn = std::sin(angle);
            CVector rs = s * cs - t * sn, rt = s * sn + t * cs;
            mapping.sAxis = MapToWorld(rs);
            mapping.tAxis = MapToWorld(rt);
        }
        if (mapping.sScale == 0 || !std::isfinite(mapping.sScale)) mapping.sScale = 1;
        if (mapping.tScale == 0 || !std::isfinite(mapping.tScale)) mapping.tScale = 1;
        return true;
    }

    CTokenizer& tokenizer;
    CFaceList& list;
    std::vector<CConvexBrush>& brushes;                       // the world brushes kept, for sealing
    std::unordered_set<const CFaceListNode*>& passableFaces;  // of brushes that seal nothing
    std::vector<CConvexBrush> entityBrushes;                  // the current entity's, in file order
    std::deque<CToken> pending;
    int32_t entityNumber = 0;  // of the entity being read, from 0
};

}  // namespace

std::string UnquotedText(const char* text) {
    std::string s = text ? text : "";
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

std::string CMapEntity::Value(const std::string& key) const {
    for (const auto& [k, v] : keys)
        if (k == key) return v;
    return std::string();
}

bool CMapEntity::VectorValue(const std::string& key, CVector& v) const {
    std::string text = Value(key);
    float x, y, z;
    if (text.empty() || std::sscanf(text.c_str(), "%f %f %f", &x, &y, &z) != 3) return false;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
    v = CVector(x, y, z);
    return true;
}

bool ReadBrushMap(const std::string& path, CBrushMap& map) {
    CTokenizer tokenizer;
    if (!tokenizer.Open(path.c_str())) return false;
    CMapSourceReader reader(tokenizer, map.faces, map.solids, map.passableFaces);
    reader.Read(map.entities);
    tokenizer.Close();
    map.faces.mappingCount = NumberTree(map.faces.mappingTree, 0);
    map.faces.nameCount = NumberTree(map.faces.nameTree, 0);
    AssignFaceIndices(map.faces.faceList);
    return true;
}
