// The tool's edges: its command line, unreadable and empty inputs, the start
// point and --recentre, leaks, and the bitmaps written beside the map.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "compiler/mapoutput.h"
#include "tests/nvmc/nvmc_fixture.h"

namespace {

TEST(NvmcArguments, OptionsAndTheirErrors) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
    };
    const Case cases[] = {
        {{"nvmc", "a.map", "b.nvm"}, true},
        {{"nvmc", "--threads", "3", "--fastvis", "--recentre", "a.map", "b.nvm"}, true},
        {{"nvmc", "--no-recentre", "--logs", "d", "a.map", "b.nvm"}, true},
        {{"nvmc", "a.map", "b.nvm", "--logs"}, false},
        {{"nvmc", "--start", "1", "2", "3", "--ambient", "20", "a.map", "b.nvm"}, true},
        {{"nvmc", "a.map"}, false},
        {{"nvmc", "a.map", "b.nvm", "c"}, false},
        {{"nvmc", "--threads", "0", "a.map", "b.nvm"}, false},
        {{"nvmc", "--threads", "two", "a.map", "b.nvm"}, false},
        {{"nvmc", "--start", "1", "2", "a.map", "b.nvm"}, false},
        {{"nvmc", "--ambient", "300", "a.map", "b.nvm"}, false},
        {{"nvmc", "--visrounds", "1", "a.map", "b.nvm"}, true},
        {{"nvmc", "--visrounds", "0", "a.map", "b.nvm"}, false},
        {{"nvmc", "--visrounds", "17", "a.map", "b.nvm"}, false},
        {{"nvmc", "--visrounds", "2.5", "a.map", "b.nvm"}, false},
        {{"nvmc", "--bogus", "a.map", "b.nvm"}, false},
        {{"nvmc", "a.map", "b.nvm", "--lights"}, false},
    };
    for (const Case& c : cases) {
        CNvmcSettings settings;
        std::string error;
        bool ok =
            ParseNvmcArguments(static_cast<int>(c.args.size()), c.args.data(), settings, error);
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        EXPECT_EQ(ok, c.ok) << line << error;
        EXPECT_EQ(error.empty(), c.ok) << line;
    }
    CNvmcSettings settings;
    std::string error;
    const char* args[] = {"nvmc", "--start", "1", "2", "3", "--threads", "3", "in.map", "out.nvm"};
    ASSERT_TRUE(ParseNvmcArguments(9, args, settings, error));
    EXPECT_TRUE(settings.haveStart);
    EXPECT_EQ(settings.start, CVector(1, 2, 3));
    EXPECT_EQ(settings.threads, 3);
    EXPECT_EQ(settings.input, "in.map");
    EXPECT_EQ(settings.output, "out.nvm");
}

TEST(NvmcArguments, EachOptionSetsItsSettingAndNamesItsRange) {
    using CCheck = bool (*)(const CNvmcSettings&);
    const std::pair<std::vector<const char*>, CCheck> set[] = {
        {{"--recenter"}, [](const CNvmcSettings& s) { return s.recentre; }},
        {{"--no-recenter"}, [](const CNvmcSettings& s) { return !s.recentre; }},
        {{"--leaktest"}, [](const CNvmcSettings& s) { return s.leakTest; }},
        {{"--fastvis"}, [](const CNvmcSettings& s) { return s.fastVis; }},
        {{"--notextures"}, [](const CNvmcSettings& s) { return !s.writeTextures; }},
        {{"--quiet"}, [](const CNvmcSettings& s) { return !s.verbose; }},
        {{"--lights", "l.txt"}, [](const CNvmcSettings& s) { return s.lightFile == "l.txt"; }},
        {{"--textures", "t"}, [](const CNvmcSettings& s) { return s.texturesDir == "t"; }},
        {{"--wad", "a.wad", "--wad", "b.wad"},
         [](const CNvmcSettings& s) {
             return s.wadFiles == std::vector<std::string>{"a.wad", "b.wad"};
         }},
        {{"--logs", "d"}, [](const CNvmcSettings& s) { return s.logsDir == "d"; }},
        {{"--leakfile", "leak.pts"},
         [](const CNvmcSettings& s) { return s.leakFile == "leak.pts"; }},
        {{"--luxel", "0"}, [](const CNvmcSettings& s) { return s.luxel == 0; }},
        {{"--ambient", "12.5"}, [](const CNvmcSettings& s) { return s.ambient == 12.5f; }},
        {{"--visrounds", "16"}, [](const CNvmcSettings& s) { return s.visRounds == 16; }},
        {{"--threads", "256"}, [](const CNvmcSettings& s) { return s.threads == 256; }},
    };
    for (const auto& [options, check] : set) {
        std::vector<const char*> args = {"nvmc"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"in.map", "out.nvm"});
        CNvmcSettings settings;
        std::string error;
        EXPECT_TRUE(ParseNvmcArguments(static_cast<int>(args.size()), args.data(), settings, error))
            << options[0] << ": " << error;
        EXPECT_TRUE(check(settings)) << options[0];
        EXPECT_EQ(settings.input, "in.map") << options[0];
    }
    const std::pair<std::vector<const char*>, const char*> refused[] = {
        {{"--luxel", "4097"}, "--luxel needs a number of units from 0 (no splitting) to 4096"},
        {{"--ambient", "-1"}, "--ambient needs a number from 0 to 255"},
        {{"--visrounds", "1.5"}, "--visrounds needs a whole number from 1 to 16"},
        {{"--threads", "nan"}, "--threads needs a whole number from 1 to 256"},
        {{"--start", "1", "2", "inf"}, "--start needs three numbers"},
        {{"--textures"}, "unknown or incomplete option --textures"},
        {{"-x"}, "unknown or incomplete option -x"},
    };
    for (const auto& [options, message] : refused) {
        std::vector<const char*> args = {"nvmc", "in.map", "out.nvm"};
        args.insert(args.end(), options.begin(), options.end());
        CNvmcSettings settings;
        std::string error;
        EXPECT_FALSE(
            ParseNvmcArguments(static_cast<int>(args.size()), args.data(), settings, error));
        EXPECT_EQ(error, message);
    }
}

TEST(NvmcInput, UnreadableOrEmptyInputsFailWithAMessage) {
    CTempFolder scratch;
    struct Case {
        const char* what;
        std::string text;  // empty: no file at all
        const char* message;
    };
    const Case cases[] = {
        {"missing file", "", "cannot read"},
        {"no entities", "// nothing here\n", "holds no world brushes"},
        {"only a point entity",
         EntityText({{"classname", "info_player_start"}, {"origin", "0 0 0"}}),
         "holds no world brushes"},
        {"only tool brushes", WorldText({{0, 0, 0, 64, 64, 64, "clip"}}), "holds no world brushes"},
        {"only a trigger volume",
         "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"trigger_once\"\n" +
             BrushText({0, 0, 0, 64, 64, 64}) + "}\n",
         "holds no world brushes"},
        {"a brush cut short", "{\n\"classname\" \"worldspawn\"\n{\n( 0 0 0 ) ( 1 0",
         "in.map:4:16: error: the file ends inside brush 0 of entity 0 (opened at line 3)"},
    };
    for (const Case& c : cases) {
        CNvmcSettings settings;
        settings.input =
            c.text.empty() ? scratch.Path("absent.map") : scratch.Write("in.map", c.text);
        settings.output = scratch.Path("out.nvm");
        settings.verbose = false;
        std::ostringstream messages;
        EXPECT_EQ(RunNvmc(settings, messages), 1) << c.what;
        EXPECT_NE(messages.str().find(c.message), std::string::npos)
            << c.what << ": " << messages.str();
        EXPECT_FALSE(std::filesystem::exists(settings.output)) << c.what;
    }
}

TEST(NvmcStart, PlayerStartAndRecentre) {
    CTempFolder scratch;
    // With --no-recentre the origin lies in solid space, far from the rooms.
    CCompiled plain = Compile(scratch, FourRooms());
    ASSERT_EQ(plain.code, 0);
    EXPECT_FALSE(TablesContainPoint(plain.out.tables, CVector(0, 0, 0)));
    EXPECT_TRUE(TablesContainPoint(plain.out.tables, plain.out.start));

    // By default the start point becomes the origin, where the viewer starts.
    CNvmcSettings settings;
    EXPECT_TRUE(settings.recentre);
    CCompiled moved = Compile(scratch, FourRooms(), settings);
    ASSERT_EQ(moved.code, 0) << moved.messages;
    EXPECT_TRUE(TablesContainPoint(moved.out.tables, CVector(0, 0, 0)));
    EXPECT_LT(moved.out.start.Length(), 1.0f);
    EXPECT_EQ(moved.map.faces.size(), plain.map.faces.size());
    EXPECT_EQ(moved.map.leaves.size(), plain.map.leaves.size());

    // --start wins over the player start: the last room instead.
    settings.haveStart = true;
    settings.start = CVector(1944, 1128, 1048);
    CCompiled last = Compile(scratch, FourRooms(), settings);
    ASSERT_EQ(last.code, 0);
    EXPECT_TRUE(TablesContainPoint(last.out.tables, CVector(0, 0, 0)));
    EXPECT_NEAR(last.out.offset.x, 1944, 1);

    const char* args[] = {"nvmc", "--no-recentre", "in.map", "out.nvm"};
    std::string error;
    ASSERT_TRUE(ParseNvmcArguments(4, args, settings, error));
    EXPECT_FALSE(settings.recentre);
}

TEST(NvmcStart, AStartInsideABrushIsAnError) {
    CTempFolder scratch;
    // The rooms' brushes in file order: room 0 has floor, ceiling, then its
    // walls; 1128 1128 996 lies in the floor of the first room (brush 0).
    struct Case {
        const char* what;
        CVector start;  // map coordinates; x < 0: the player start of the map
        std::string extra;
        const char* message;  // empty: compiles
    };
    const std::string noStart = WorldText(RoomBoxes(1000, 1000, 1000, 1256, 1256, 1128)) +
                                EntityText({{"classname", "light"}, {"origin", "1100 1100 1064"}});
    const Case cases[] = {
        {"in the floor",
         {1128, 1128, 996},
         "",
         "the start point (1128 1128 996) is inside brush 0 "
         "of entity 0"},
        {"in the ceiling", {1128, 1128, 1130}, "", "is inside brush 1 of entity 0"},
        {"on the floor", {1128, 1128, 1000}, "", ""},
        {"outside every brush",
         {5000, 5000, 5000},
         "",
         "warning: the start point (5000 5000 5000) "
         "is outside the world"},
    };
    for (const Case& c : cases) {
        CNvmcSettings settings;
        settings.haveStart = true;
        settings.start = c.start;
        CCompiled result = Compile(scratch, FourRooms(), settings);
        const bool error =
            std::string(c.message).find("warning") == std::string::npos && *c.message != 0;
        EXPECT_EQ(result.code, error ? 1 : 0) << c.what << ": " << result.messages;
        EXPECT_NE(result.messages.find(c.message), std::string::npos)
            << c.what << ": " << result.messages;
    }
    // Without any start the first point entity in open space is taken.
    CCompiled chosen = Compile(scratch, noStart, CNvmcSettings());
    ASSERT_EQ(chosen.code, 0) << chosen.messages;
    EXPECT_NE(chosen.messages.find("starting at (1100 1100 1064)"), std::string::npos)
        << chosen.messages;
    EXPECT_TRUE(TablesContainPoint(chosen.out.tables, CVector(0, 0, 0)));
}

TEST(NvmcLeaks, AnOpenWorldReportsWhereAndLeakTestFails) {
    CTempFolder scratch;
    // The rooms with their last east wall left out.
    std::vector<CTestBox> boxes;
    for (int i = 0; i < 2; ++i) {
        float x0 = TEST_BASE + i * 272.0f;
        std::vector<CTestDoor> doors;
        if (i == 0) doors.push_back({0, 1, TEST_BASE + 16, TEST_BASE + 80, 96});
        auto room = RoomBoxes(x0, TEST_BASE, TEST_BASE, x0 + 256, TEST_BASE + 256, TEST_BASE + 128,
                              doors, i == 0 ? 0 : (1 | 2));
        boxes.insert(boxes.end(), room.begin(), room.end());
    }
    std::string text = WorldText(boxes) + EntityText({{"classname", "info_player_start"},
                                                      {"origin", "1128 1128 1048"}});
    CNvmcSettings settings;
    settings.leakFile = scratch.Path("leak.txt");
    CCompiled open = Compile(scratch, text, settings);
    ASSERT_EQ(open.code, 0) << "a leak alone is a warning";
    EXPECT_TRUE(open.stats.leaked);
    EXPECT_NE(open.messages.find("leak"), std::string::npos);
    std::ifstream trail(settings.leakFile);
    std::string points((std::istreambuf_iterator<char>(trail)), std::istreambuf_iterator<char>());
    // The hole is the missing wall at x = 1528..1544.
    EXPECT_GT(open.stats.leakPoint.x, 1400) << open.messages << points;
    float x = 0;
    EXPECT_EQ(std::sscanf(points.c_str(), "%f", &x), 1) << "the path starts at the start";
    EXPECT_NEAR(x, 1128, 1);

    settings.leakTest = true;
    CCompiled failed = Compile(scratch, text, settings);
    EXPECT_EQ(failed.code, 1);

    CCompiled sealed = Compile(scratch, FourRooms(), settings);
    EXPECT_EQ(sealed.code, 0) << sealed.messages;
    EXPECT_FALSE(sealed.stats.leaked);
}

TEST(NvmcTextures, CopiedWhenFoundElsePlaceholders) {
    CTempFolder scratch;
    std::filesystem::create_directories(scratch.folder / "bitmaps");
    std::filesystem::create_directories(scratch.folder / "out");
    // "Wall" in another case, 8 x 8 and all red.
    std::vector<uint32_t> red(64, 0xFF0000);
    ASSERT_TRUE(WriteBitmapFile((scratch.folder / "bitmaps" / "WALL.BMP").string(), 8, 8, red));
    CNvmcSettings settings;
    settings.input = scratch.Write("in.map", FourRooms());
    settings.output = (scratch.folder / "out" / "rooms.nvm").string();
    settings.texturesDir = (scratch.folder / "bitmaps").string();
    settings.verbose = false;
    std::ostringstream messages;
    ASSERT_EQ(RunNvmc(settings, messages), 0) << messages.str();
    auto size = [&](const char* name) {
        std::filesystem::path p = scratch.folder / "out" / name;
        return std::filesystem::exists(p) ? std::filesystem::file_size(p) : 0;
    };
    EXPECT_EQ(size("wall.bmp"), 54u + 8 * 8 * 3) << "the bitmap found, copied";
    EXPECT_EQ(size("floor.bmp"), 54u + 64 * 64 * 3) << "a placeholder";
    EXPECT_EQ(size("ceiling.bmp"), 54u + 64 * 64 * 3);

    // Placeholders differ by name and show a grid.
    std::vector<uint32_t> a = PlaceholderPixels("floor", 64), b = PlaceholderPixels("ceiling", 64);
    EXPECT_NE(a[5 * 64 + 5], b[5 * 64 + 5]);
    EXPECT_NE(a[0], a[5 * 64 + 5]);
}

TEST(NvmcTextures, NamesBecomeFileNames) {
    struct Case {
        const char* name;
        const char* file;
    };
    for (Case c : {Case{"*water2", "_water2"}, Case{"+0lava", "+0lava"}, Case{"a/b:c", "a_b_c"},
                   Case{"", "unnamed"},
                   Case{"a_name_that_is_much_longer_than_31", "a_name_that_is_much_longer_than"}})
        EXPECT_EQ(TextureFileName(c.name), c.file) << c.name;
}

}  // namespace
