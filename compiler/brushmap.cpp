#include "compiler/brushmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "compiler/brushuse.h"
#include "compiler/tokenizer.h"
#include "core/matrix.h"

namespace {

// Reads the brush map: every entity's keys, and the brushes the editors'
// conventions keep as faces. A plane line is three points, a texture name
// and either bracketed axes with offsets or the older offsets-only form,
// then rotation and scales. Damage is an error and warnings mark what is
// mended, each with the file, line and column.
class CMapSourceReader {
public:
    CMapSourceReader(CTokenizer& tokenizer, const std::string& fileName, CFaceList& list,
                     std::vector<CKeptBrush>& kept, std::vector<CConvexBrush>& brushes,
                     std::unordered_set<const CFaceListNode*>& passableFaces,
                     std::vector<std::string>& messages)
        : tokenizer(tokenizer),
          fileName(fileName),
          list(list),
          kept(kept),
          brushes(brushes),
          passableFaces(passableFaces),
          messages(messages) {}

    void Read(std::vector<CMapEntity>& entities) {
        CToken token;
        while (Next(token)) {
            if (token.Equals("}")) {
                Error(place, "'}' with no entity to close");
                continue;
            }
            if (!token.Equals("{")) continue;  // words outside entities (comments)
            CMapEntity entity;
            entityNumber = static_cast<int32_t>(entities.size());
            ReadEntity(entity, place);
            entities.push_back(std::move(entity));
        }
    }

    int32_t ErrorCount() const { return errorCount; }

private:
    struct CPlace {
        int32_t line = 0, column = 0;
    };

    std::string Where(const CPlace& at) const {
        return fileName + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
    }
    void Error(const CPlace& at, const std::string& what) {
        messages.push_back(Where(at) + "error: " + what);
        ++errorCount;
    }
    void Warning(const CPlace& at, const std::string& what) {
        messages.push_back(Where(at) + "warning: " + what);
    }
    CPlace End() const { return {tokenizer.Line(), tokenizer.Column()}; }
    std::string BrushName() const {
        return "brush " + std::to_string(entityBrushes.size()) + " of entity " +
               std::to_string(entityNumber);
    }

    // The next token and its place; false at the end of the input or after
    // an unterminated string, which stops the reading.
    bool Next(CToken& token) {
        if (stopped) return false;
        if (!pending.empty()) {
            token = pending.front().first;
            place = pending.front().second;
            pending.pop_front();
            return true;
        }
        if (!tokenizer.NextToken(token)) return false;
        place = {tokenizer.TokenLine(), tokenizer.TokenColumn()};
        if (tokenizer.TokenUnterminated()) {
            Error(place, "unterminated string");
            stopped = true;
            return false;
        }
        return true;
    }
    void PutBack(const CToken& token, const CPlace& at) { pending.push_front({token, at}); }

    static std::string Text(const CToken& token) { return token.GetText() ? token.GetText() : ""; }

    // After a damaged plane line: on to the first token of a later line.
    void SkipLine(int32_t line) {
        CToken token;
        while (Next(token))
            if (place.line > line || token.Equals("}")) {
                PutBack(token, place);
                return;
            }
    }

    bool Expect(const char* what) {
        CToken token;
        if (!Next(token)) return false;
        if (token.Equals(what)) return true;
        Error(place, std::string("expected '") + what + "', found '" + Text(token) + "'");
        return false;
    }

    // A finite number. False at the end of the input, or with an error for
    // anything else.
    bool Number(float& value) {
        CToken token;
        if (!Next(token)) return false;
        const std::string text = Text(token);
        char* end = nullptr;
        value = std::strtof(text.c_str(), &end);
        if (text.empty() || !end || *end != 0) {
            Error(place, "expected a number, found '" + text + "'");
            return false;
        }
        if (!std::isfinite(value)) {
            Error(place, "the number '" + text + "' is not finite");
            return false;
        }
        return true;
    }
    bool Numbers(float* values, int count) {
        for (int i = 0; i < count; ++i)
            if (!Number(values[i])) return false;
        return true;
    }

    void ReadEntity(CMapEntity& entity, const CPlace open) {
        CToken token;
        std::string key;
        CPlace keyPlace;
        bool haveKey = false, closed = false;
        std::vector<int32_t> brushFaces;  // faces per brush, in order
        entityBrushes.clear();
        while (Next(token)) {
            if (token.Equals("}")) {
                closed = true;
                break;
            }
            if (token.Equals("{")) {
                int32_t before = list.faceCount;
                ReadBrush(place);
                brushFaces.push_back(list.faceCount - before);
                continue;
            }
            const char* text = token.GetText();
            if (!text || text[0] != '"') continue;  // comment words
            if (!haveKey) {
                key = UnquotedText(text);
                keyPlace = place;
                haveKey = true;
            } else {
                entity.keys.emplace_back(key, UnquotedText(text));
                haveKey = false;
            }
        }
        if (!closed && !stopped)
            Error(End(), "the file ends inside entity " + std::to_string(entityNumber) +
                             " (opened at line " + std::to_string(open.line) +
                             "): a '}' is missing");
        if (closed && haveKey) Warning(keyPlace, "the key \"" + key + "\" has no value");
        // Keep the brushes the editors' conventions draw; brush entities and
        // liquids are drawn but close no portal and seal nothing.
        const std::string className = entity.Value("classname");
        // The entity's faces are the newest of the list; walk them brush by
        // brush, newest brush first.
        const size_t firstKept = kept.size();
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
                const bool liquid =
                    std::any_of(textures.begin(), textures.end(),
                                [](const std::string& t) { return TextureConvention(t).liquid; });
                kept.push_back({brush, use, liquid, *n});
                if (!brush.planes.empty() && use == EBrushUse::BRUSH_SOLID)
                    brushes.push_back(std::move(brush));
            }
        }
        std::reverse(kept.begin() + static_cast<std::ptrdiff_t>(firstKept), kept.end());
    }

    struct CSide {
        CPlane plane;
        CToken name;
        CTexMapping mapping;
        CPlace at;
    };

    // One plane line after its first '('. False when it is damaged (with an
    // error) or the input ends.
    bool ReadPlaneLine(const CPlace& start, CSide& side, CVector* points) {
        for (int k = 0; k < 3; ++k) {
            if (k > 0 && !Expect("(")) return false;
            float v[3];
            if (!Numbers(v, 3)) return false;
            points[k] = CVector(v[0], v[2], v[1]);
            if (!Expect(")")) return false;
        }
        if (!Next(side.name)) return false;
        if (side.name.Equals("{")) {
            // The tokenizer cuts the brace off names such as "{grate".
            CToken rest;
            if (!Next(rest)) return false;
            side.name.Set(("{" + Text(rest)).c_str());
        }
        for (const char* mark : {"(", ")", "[", "]", "}"})
            if (side.name.Equals(mark)) {
                Error(place, "expected a texture name, found '" + std::string(mark) + "'");
                return false;
            }
        const CVector normal = Cross(points[1] - points[0], points[2] - points[0]);
        if (!(normal.Length() > 1e-6f)) {
            Error(start, "the three points of this plane lie in one line");
            return false;
        }
        side.plane = CPlane(points[0], points[1], points[2]);
        side.at = start;
        return ReadMapping(start, side.plane, side.mapping);
    }

    // One brush after its '{'.
    void ReadBrush(const CPlace open) {
        std::vector<CSide> sides;
        CVector pointSum(0, 0, 0);
        ReadSides(open, sides, pointSum);
        // Each face starts as a square around the brush's plane points, so
        // a brush far from the origin keeps its faces.
        const CVector around =
            sides.empty() ? CVector(0, 0, 0) : pointSum / static_cast<float>(3 * sides.size());
        const int32_t n = AddBrushFaces(sides, around);
        CConvexBrush brush = BrushVolume(open, sides, n);
        brush.entity = entityNumber;
        brush.number = static_cast<int32_t>(entityBrushes.size());
        brush.line = open.line;
        entityBrushes.push_back(std::move(brush));
    }

    // The plane lines of a brush up to its '}', with the sum of their
    // points. A brush that is damaged, cut off, or has too few or too many
    // planes is an error and keeps no side.
    void ReadSides(const CPlace open, std::vector<CSide>& sides, CVector& pointSum) {
        CToken token;
        bool closed = false, damaged = false;
        while (Next(token)) {
            if (token.Equals("}")) {
                closed = true;
                break;
            }
            if (!token.Equals("(")) {
                Error(place, "expected a plane line or '}' in " + BrushName() + ", found '" +
                                 Text(token) + "'");
                damaged = true;
                SkipLine(place.line);
                continue;
            }
            CPlace start = place;
            CSide side;
            CVector points[3];
            if (!ReadPlaneLine(start, side, points)) {
                damaged = true;
                SkipLine(start.line);
                continue;
            }
            for (const CVector& p : points) pointSum += p;
            sides.push_back(std::move(side));
        }
        if (!closed && !stopped)
            Error(End(), "the file ends inside " + BrushName() + " (opened at line " +
                             std::to_string(open.line) + "): a '}' is missing");
        if (closed && !damaged && sides.size() < 4)
            Error(open, BrushName() + " has " + std::to_string(sides.size()) +
                            (sides.size() == 1 ? " plane" : " planes") +
                            "; a brush needs at least four");
        const bool tooMany = sides.size() > BRUSH_MAX_PLANES;
        if (closed && !damaged && tooMany)
            Error(open, BrushName() + " has " + std::to_string(sides.size()) +
                            " planes; a brush may have at most " +
                            std::to_string(BRUSH_MAX_PLANES));
        if (!closed || damaged || sides.size() < 4 || tooMany) sides.clear();
    }

    // The sides' faces at the front of the list, each cut down by the
    // others' planes; returns how many were added.
    int32_t AddBrushFaces(std::vector<CSide>& sides, const CVector& around) {
        int32_t n = 0;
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
        return n;
    }

    // The brush's planes facing out and the bounds of its n faces (the
    // newest of the list). A face the cut left without area is a warning;
    // a brush with no face left encloses no volume and keeps no plane.
    CConvexBrush BrushVolume(const CPlace open, const std::vector<CSide>& sides, int32_t n) {
        CConvexBrush brush;
        CVector sum(0, 0, 0);
        int32_t corners = 0;
        std::vector<CPlace> lostFaces;
        CFaceListNode* node = list.faceList;
        for (int32_t i = 0; i < n && node; ++i, node = node->next) {
            if (node->planeRef) brush.planes.push_back(node->planeRef->plane);
            if (node->face.vertexCount < 3) lostFaces.push_back(sides[n - 1 - i].at);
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
            for (auto it = lostFaces.rbegin(); it != lostFaces.rend(); ++it)
                Warning(*it, BrushName() +
                                 ": the plane of this line leaves its face no area; "
                                 "the face is dropped");
        } else {
            brush.planes.clear();
            if (n > 0) Error(open, BrushName() + " encloses no volume");
        }
        return brush;
    }

    // The axes of the plane's nearest axis in the file's coordinates (z up),
    // turned by rotation degrees: the mapping of the offsets-only form, and
    // what a face whose own axes cannot map it takes instead.
    static void DefaultAxes(const CPlane& plane, float rotation, CTexMapping& mapping) {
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
        float angle = rotation * 3.14159f / 180.0f;
        float cs = std::cos(angle), sn = std::sin(angle);
        CVector rs = s * cs - t * sn, rt = s * sn + t * cs;
        mapping.sAxis = MapToWorld(rs);
        mapping.tAxis = MapToWorld(rt);
    }

    bool ReadMapping(const CPlace& start, const CPlane& plane, CTexMapping& mapping) {
        CToken token;
        if (!Next(token)) return false;
        if (token.Equals("[")) {
            float s[4], t[4], rest[3];
            CPlace sPlace = place, tPlace;
            if (!Numbers(s, 4) || !Expect("]") || !Expect("[")) return false;
            tPlace = place;
            if (!Numbers(t, 4) || !Expect("]") || !Numbers(rest, 3)) return false;
            mapping.sAxis = CVector(s[0], s[2], s[1]);
            mapping.tAxis = CVector(t[0], t[2], t[1]);
            mapping.sOffset = static_cast<int32_t>(std::lround(s[3]));
            mapping.tOffset = static_cast<int32_t>(std::lround(t[3]));
            mapping.rotation = rest[0];
            mapping.sScale = rest[1];
            mapping.tScale = rest[2];
            for (const auto& [axis, at] :
                 {std::pair{mapping.sAxis, sPlace}, {mapping.tAxis, tPlace}})
                if (!(axis.Length() > 1e-6f)) {
                    Error(at, "a texture axis of length zero cannot map the face");
                    return false;
                }
            if (std::fabs(Dot(Normalized(Cross(mapping.sAxis, mapping.tAxis)), plane.normal)) <
                0.01f) {
                // The axes lie along the plane's normal: the texture would be
                // stretched to a line.
                Warning(start,
                        "the texture axes do not span this plane; it takes the default "
                        "axes");
                DefaultAxes(plane, 0, mapping);
            } else if (mapping.rotation != 0) {
                CVector axis = Cross(mapping.tAxis, mapping.sAxis);
                float angle = mapping.rotation * 3.14159f / 180.0f;
                CMatrix m(true);
                m.RotationAxis(axis.x, axis.y, axis.z, angle, true);
                mapping.sAxis = Normalized(Transform(mapping.sAxis, m));
                mapping.tAxis = Normalized(Transform(mapping.tAxis, m));
            }
        } else {
            // Offsets, rotation and scales only.
            PutBack(token, place);
            float v[5];
            if (!Numbers(v, 5)) return false;
            mapping.sOffset = static_cast<int32_t>(std::lround(v[0]));
            mapping.tOffset = static_cast<int32_t>(std::lround(v[1]));
            mapping.rotation = v[2];
            mapping.sScale = v[3];
            mapping.tScale = v[4];
            DefaultAxes(plane, mapping.rotation, mapping);
        }
        if (mapping.sScale == 0) mapping.sScale = 1;
        if (mapping.tScale == 0) mapping.tScale = 1;
        return true;
    }

    CTokenizer& tokenizer;
    std::string fileName;
    CFaceList& list;
    std::vector<CKeptBrush>& kept;                            // every brush kept, in file order
    std::vector<CConvexBrush>& brushes;                       // the world brushes kept, for sealing
    std::unordered_set<const CFaceListNode*>& passableFaces;  // of brushes that seal nothing
    std::vector<std::string>& messages;       // errors and warnings, file:line:column first
    std::vector<CConvexBrush> entityBrushes;  // the current entity's, in file order
    std::deque<std::pair<CToken, CPlace>> pending;
    CPlace place;              // of the last token
    int32_t entityNumber = 0;  // of the entity being read, from 0
    int32_t errorCount = 0;
    bool stopped = false;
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
    CMapSourceReader reader(tokenizer, path, map.faces, map.brushes, map.solids, map.passableFaces,
                            map.messages);
    reader.Read(map.entities);
    tokenizer.Close();
    map.errorCount = reader.ErrorCount();
    map.faces.mappingCount = NumberTree(map.faces.mappingTree, 0);
    map.faces.nameCount = NumberTree(map.faces.nameTree, 0);
    AssignFaceIndices(map.faces.faceList);
    return true;
}
