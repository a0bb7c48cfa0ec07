// Compiling inline brush maps in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/nvmc.h"
#include "compiler/vischeck.h"
#include "map/mapreader.h"
#include "tests/support/map_text.h"
#include "tests/support/temp_drive.h"

struct CCompiled {
    int code = -1;
    CNvmcOutput out;
    CNvmcStats stats;
    std::string messages;
    CMapContents map;  // the tables as the viewer's reader sees them
};

// Settings that keep the map's own coordinates, so that tests can name
// points as the map text does.
inline CNvmcSettings MapCoordinates() {
    CNvmcSettings settings;
    settings.recentre = false;
    return settings;
}

inline CCompiled Compile(const CTempFolder& scratch, const std::string& text,
                         CNvmcSettings settings = MapCoordinates()) {
    CCompiled result;
    settings.input = scratch.Write("input.map", text);
    settings.output = scratch.Path("output.nvm");
    settings.verbose = false;
    if (settings.threads == 0) settings.threads = 2;
    std::ostringstream messages;
    result.code = CompileMap(settings, result.out, result.stats, messages);
    result.messages = messages.str();
    if (result.code == 0) {
        std::vector<uint8_t> image = WriteMapImage(result.out.tables);
        EXPECT_EQ(ReadMapImage(image.data(), image.size(), result.map), MAP_READ_OK);
    }
    return result;
}

// The brushes of map text that block sight, read from a file as
// nvmc-vischeck reads them; none when the text does not read.
inline std::vector<CConvexBrush> SightBrushes(const std::string& text, const CVector& offset) {
    CTempFolder folder;
    std::vector<CConvexBrush> brushes;
    std::string error;
    ReadSolidBrushes(folder.Write("sight.map", text), offset, brushes, error);
    return brushes;
}

// Test maps keep their planes off the origin: the tree builder cannot tell
// the two faces of a plane through the origin apart.
constexpr float TEST_BASE = 1000;

// Four rooms in a row along x, each 256 x 256 x 128 inside, joined by
// doorways that alternate between the low and the high end of their wall,
// so that no line of sight runs from the first room to the last. A player
// start in the first room and, with lights, a light in the first and the
// last room.
inline std::string FourRooms(bool lights = false, const std::string& extra = "") {
    std::vector<CTestBox> boxes;
    const float w = 256, t = 16;
    for (int i = 0; i < 4; ++i) {
        float x0 = TEST_BASE + i * (w + t);
        std::vector<CTestDoor> doors;
        float door0 = TEST_BASE + ((i % 2 == 0) ? 16 : 176);
        if (i < 3) doors.push_back({0, 1, door0, door0 + 64, 96});
        int omit = i > 0 ? 1 : 0;  // the west wall is the previous room's east wall
        auto room = RoomBoxes(x0, TEST_BASE, TEST_BASE, x0 + w, TEST_BASE + w, TEST_BASE + 128,
                              doors, omit);
        boxes.insert(boxes.end(), room.begin(), room.end());
    }
    std::string text = WorldText(boxes);
    text += EntityText({{"classname", "info_player_start"}, {"origin", "1128 1128 1048"}});
    if (lights) {
        text +=
            EntityText({{"classname", "light"}, {"origin", "1064 1064 1100"}, {"light", "250"}});
        text +=
            EntityText({{"classname", "light"}, {"origin", "1944 1200 1100"}, {"light", "250"}});
    }
    return text + extra;
}
