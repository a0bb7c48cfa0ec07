// The brush map reader's errors and warnings: each names the file, line and
// column, and a damaged map writes nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/brushmap.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// "L:C" of the first occurrence of what in line (from 1).
std::string At(const std::vector<std::string>& lines, int line, const std::string& what) {
    return std::to_string(line) + ":" + std::to_string(lines[line - 1].find(what) + 1);
}

TEST(NvmcDiagnostics, EachDamageNamesItsPlace) {
    CTempFolder scratch;
    // Line 1 "{", 2 the class, 3 the brush's "{", 4..9 its planes (x0, x1,
    // y0, y1, z0, z1), 10 and 11 the closing braces.
    const std::vector<std::string> good =
        Lines("{\n\"classname\" \"worldspawn\"\n" + BrushText({0, 0, 0, 64, 64, 64}) + "}\n");
    ASSERT_EQ(good.size(), 11u);
    auto with = [&](int line, const std::string& text) {
        std::vector<std::string> lines = good;
        lines[line - 1] = text;
        return lines;
    };
    auto replaced = [&](int line, const std::string& from, const std::string& to) {
        std::string text = good[line - 1];
        text.replace(text.find(from), from.size(), to);
        return with(line, text);
    };
    const std::string inward = Lines(BrushText({0, 0, 0, -10, 64, 64}))[2];
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string place;    // L:C
        std::string message;  // after "error: "
    };
    std::vector<std::string> truncated(good.begin(), good.begin() + 5);
    std::vector<std::string> unclosed(good.begin(), good.begin() + 10);
    std::vector<std::string> extra = good;
    extra.push_back("}");
    std::vector<std::string> three(good.begin(), good.begin() + 6);
    three.insert(three.end(), good.begin() + 9, good.end());
    // One plane line again and again: past the limit however cheap each is.
    std::vector<std::string> many = good;
    many.insert(many.begin() + 4, 10000, good[3]);
    const Case cases[] = {
        {"unterminated string", with(2, "\"classname\" \"worldspawn"), "2:13",
         "unterminated string"},
        {"truncated in a brush", truncated, "6:1",
         "the file ends inside brush 0 of entity 0 (opened at line 3): a '}' is missing"},
        {"an entity not closed", unclosed, "11:1",
         "the file ends inside entity 0 (opened at line 1): a '}' is missing"},
        {"a brace too many", extra, "12:1", "'}' with no entity to close"},
        {"three planes", three, "3:1",
         "brush 0 of entity 0 has 3 planes; a brush needs at least four"},
        {"no volume", with(5, inward), "3:1", "brush 0 of entity 0 encloses no volume"},
        {"too many planes", many, "3:1",
         "brush 0 of entity 0 has 10006 planes; a brush may have at most 1024"},
        {"collinear points",
         replaced(4, good[3].substr(0, good[3].find(" wall")), "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 )"),
         "4:1", "the three points of this plane lie in one line"},
        {"infinite number", replaced(4, "( 0 ", "( inf "), "4:3", "the number 'inf' is not finite"},
        {"not a number", replaced(6, "( 0 ", "( zero "), "6:3", "expected a number, found 'zero'"},
        {"missing parenthesis", replaced(7, " ) ", " "), At(replaced(7, " ) ", " "), 7, "( 64"),
         "expected ')', found '('"},
        {"zero texture axis", replaced(8, "[ 1 0 0 0 ]", "[ 0 0 0 0 ]"), At(good, 8, "["),
         "a texture axis of length zero cannot map the face"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCompiled result = Compile(scratch, Join(c.lines));
        EXPECT_EQ(result.code, 1);
        EXPECT_NE(result.messages.find("input.map:" + c.place + ": error: " + c.message),
                  std::string::npos)
            << result.messages;
    }
}

// The plane limit is the last count read without the error: the brush's
// six sides and copies of one of them, up to the limit and one past it.
TEST(NvmcDiagnostics, ABrushAtThePlaneLimitIsRead) {
    CTempFolder scratch;
    const std::vector<std::string> room = Lines(WorldText(RoomBoxes(0, 0, 0, 256, 256, 128)));
    ASSERT_EQ(room[3], "{");
    for (size_t planes : {BRUSH_MAX_PLANES, BRUSH_MAX_PLANES + 1}) {
        SCOPED_TRACE(planes);
        std::vector<std::string> lines = room;
        lines.insert(lines.begin() + 5, planes - 6, room[4]);
        CBrushMap map;
        ASSERT_TRUE(ReadBrushMap(scratch.Write("limit.map", Join(lines)), map));
        std::string all;
        for (const std::string& message : map.messages) all += message + "\n";
        EXPECT_EQ(all.find(":4:1: error: brush 0 of entity 0 has " + std::to_string(planes) +
                           " planes; a brush may have at most") != std::string::npos,
                  planes > BRUSH_MAX_PLANES)
            << all;
        EXPECT_EQ(map.errorCount > 0, planes > BRUSH_MAX_PLANES) << all;
    }
}

TEST(NvmcDiagnostics, WarningsNameTheBrushAndItsLine) {
    CTempFolder scratch;
    std::string room =
        WorldText(RoomBoxes(1000, 1000, 1000, 1256, 1256, 1128)) +
        EntityText({{"classname", "info_player_start"}, {"origin", "1128 1128 1048"}});
    std::vector<std::string> lines = Lines(room);
    // The floor is the first brush (lines 4..9 after the comment, the "{" and
    // the class): its x0 side takes axes along its normal, and a seventh plane
    // beyond its x1 side leaves that face no area.
    ASSERT_EQ(lines[3], "{");
    std::string& x0 = lines[4];
    x0.replace(x0.find("[ 0 1 0 0 ]"), 11, "[ 1 0 0 0 ]");
    const std::string beyond = Lines(BrushText({984, 984, 984, 1400, 1272, 1000, "wall"}))[2];
    lines.insert(lines.begin() + 10, beyond);
    CCompiled result = Compile(scratch, Join(lines));
    ASSERT_EQ(result.code, 0) << result.messages;
    EXPECT_NE(result.messages.find(
                  "input.map:5:1: warning: the texture axes do not span this plane; it takes the "
                  "default axes"),
              std::string::npos)
        << result.messages;
    EXPECT_NE(result.messages.find("input.map:11:1: warning: brush 0 of entity 0: the plane of "
                                   "this line leaves its face no area; the face is dropped"),
              std::string::npos)
        << result.messages;
    for (const CTexMapping& m : result.out.tables.mappings)
        EXPECT_TRUE(
            std::isfinite(m.sAxis.x + m.sAxis.y + m.sAxis.z + m.tAxis.x + m.tAxis.y + m.tAxis.z));
}

}  // namespace
