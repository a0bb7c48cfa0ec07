// The textures a map author has: images in a folder, the editors' texture
// packages, bitmaps already beside the map, and placeholders for the rest.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "compiler/wadfile.h"
#include "platform/imagefile.h"
#include "platform/png.h"
#include "tests/nvmc/nvmc_fixture.h"
#include "tests/support/surface_pixels.h"

namespace {

namespace fs = std::filesystem;

struct CPackedTexture {
    std::string name;
    uint32_t width, height;
    uint8_t index;  // every texel's palette index
};

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A package: textures of one colour each, and for WAD2 a palette lump in
// which colour i is (i, 255 - i, 7).
std::vector<uint8_t> MakeWad(int version, const std::vector<CPackedTexture>& textures,
                             bool paletteLump = true) {
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[i * 3] = static_cast<uint8_t>(i);
        palette[i * 3 + 1] = static_cast<uint8_t>(255 - i);
        palette[i * 3 + 2] = 7;
    }
    std::vector<uint8_t> out(12, 0);
    std::memcpy(out.data(), version == 2 ? "WAD2" : "WAD3", 4);
    struct CLump {
        size_t offset, bytes;
        char type;
        std::string name;
    };
    std::vector<CLump> lumps;
    for (const CPackedTexture& t : textures) {
        const size_t at = out.size();
        const uint32_t texels = t.width * t.height;
        const uint32_t mips = texels + texels / 4 + texels / 16 + texels / 64;
        out.resize(at + 40 + mips + (version == 3 ? 2 + 768 : 0), 0);
        std::memcpy(&out[at], t.name.data(), std::min<size_t>(t.name.size(), 15));
        Put32(out, at + 16, t.width);
        Put32(out, at + 20, t.height);
        Put32(out, at + 24, 40);
        std::memset(&out[at + 40], t.index, mips);
        if (version == 3) {
            out[at + 40 + mips] = 0;
            out[at + 41 + mips] = 1;
            std::memcpy(&out[at + 42 + mips], palette.data(), 768);
        }
        lumps.push_back({at, out.size() - at, version == 2 ? '\x44' : '\x43', t.name});
    }
    if (version == 2 && paletteLump) {
        lumps.push_back({out.size(), 768, '\x40', "palette"});
        out.insert(out.end(), palette.begin(), palette.end());
    }
    const size_t directory = out.size();
    out.resize(directory + 32 * lumps.size(), 0);
    for (size_t i = 0; i < lumps.size(); ++i) {
        const size_t e = directory + 32 * i;
        Put32(out, e, static_cast<uint32_t>(lumps[i].offset));
        Put32(out, e + 4, static_cast<uint32_t>(lumps[i].bytes));
        Put32(out, e + 8, static_cast<uint32_t>(lumps[i].bytes));
        out[e + 12] = static_cast<uint8_t>(lumps[i].type);
        std::memcpy(&out[e + 16], lumps[i].name.data(), std::min<size_t>(lumps[i].name.size(), 15));
    }
    Put32(out, 4, static_cast<uint32_t>(lumps.size()));
    Put32(out, 8, static_cast<uint32_t>(directory));
    return out;
}

uint32_t PaletteColour(int i) {
    return static_cast<uint32_t>(i) << 16 | static_cast<uint32_t>(255 - i) << 8 | 7;
}

TEST(WadFile, BothKindsReadWithTheirPalettes) {
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> wad = MakeWad(version, {{"*water1", 16, 8, 3}, {"crate", 8, 8, 200}});
        CWadContents contents;
        std::string error;
        ASSERT_TRUE(ReadWadImage(wad.data(), wad.size(), contents, error)) << error;
        ASSERT_EQ(contents.textures.size(), 2u);
        EXPECT_FALSE(contents.greyPalette);
        const CWadTexture& water = contents.textures[0];
        EXPECT_EQ(water.name, "*water1");
        EXPECT_EQ(water.width, 16);
        EXPECT_EQ(water.height, 8);
        ASSERT_EQ(water.pixels.size(), 128u);
        EXPECT_EQ(water.pixels[127], PaletteColour(3));
        EXPECT_EQ(contents.textures[1].pixels[0], PaletteColour(200));
    }
    // A WAD2 without its palette: the one given, else grey.
    std::vector<uint8_t> bare = MakeWad(2, {{"crate", 8, 8, 200}}, false);
    CWadContents grey, given;
    std::string error;
    ASSERT_TRUE(ReadWadImage(bare.data(), bare.size(), grey, error));
    EXPECT_TRUE(grey.greyPalette);
    EXPECT_EQ(grey.textures[0].pixels[0], 0xC8C8C8u);
    std::vector<uint8_t> palette(768, 0);
    palette[200 * 3] = 0xAB;
    ASSERT_TRUE(ReadWadImage(bare.data(), bare.size(), given, error, palette));
    EXPECT_FALSE(given.greyPalette);
    EXPECT_EQ(given.textures[0].pixels[0], 0xAB0000u);
}

TEST(WadFile, DamageIsRefusedWithItsPlace) {
    const std::vector<uint8_t> good = MakeWad(3, {{"crate", 8, 8, 1}});
    const size_t directory = good.size() - 32;
    struct Case {
        const char* what;
        size_t cut;  // keep this many bytes; 0: all
        size_t at;   // byte to change (with value); 0: none
        uint32_t value;
        const char* message;
    };
    const Case cases[] = {
        {"not a package", 0, 1, 0x30303030, "not a WAD2 or WAD3"},
        {"short header", 6, 0, 0, "not a WAD2 or WAD3"},
        {"directory past the end", 0, 8, 0x7FFFFFF0,
         "directory of 1 entries runs past the end at byte 8"},
        {"entry count too large", 0, 4, 1000, "directory of 1000 entries"},
        {"lump past the end", 0, directory + 4, 0x10000, "lump \"crate\" runs past the end"},
        {"compressed", 0, directory + 13, 1, "is compressed"},
        {"huge texture", 0, 12 + 16, 1u << 20, "has a size of 1048576 x 8"},
        {"pixels past the lump", 0, 12 + 24, 0x1000, "pixels run past the end"},
        {"truncated", directory - 100, 0, 0, "directory of 1 entries runs past the end"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.at) Put32(bytes, c.at, c.value);
        if (c.what == std::string("compressed")) bytes[c.at] = 1, bytes[c.at + 1] = 0;
        if (c.cut) bytes.resize(c.cut);
        CWadContents contents;
        std::string error;
        EXPECT_FALSE(ReadWadImage(bytes.data(), bytes.size(), contents, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// An uncompressed 24-bit TGA, top row first.
void WriteTga(const fs::path& path, int width, int height, uint32_t colour) {
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = static_cast<uint8_t>(width);
    bytes[14] = static_cast<uint8_t>(height);
    bytes[16] = 24;
    bytes[17] = 0x20;
    for (int i = 0; i < width * height; ++i) {
        bytes.push_back(colour & 0xFF);
        bytes.push_back((colour >> 8) & 0xFF);
        bytes.push_back((colour >> 16) & 0xFF);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void WritePngFile(const fs::path& path, int width, int height, uint32_t colour) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, colour);
    ASSERT_TRUE(WriteRgbPng(path.string(), width, height, pixels.data()));
}

struct CImage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
CImage ReadImage(const fs::path& path) {
    CImage image;
    std::string error;
    EXPECT_TRUE(
        Platform::ReadImageFile(path.string(), image.width, image.height, image.pixels, error))
        << path << ": " << error;
    return image;
}

TEST(NvmcTextures, EachFromTheFirstSourceThatHasIt) {
    CTempFolder scratch;
    const fs::path images = scratch.folder / "images", out = scratch.folder / "out";
    fs::create_directories(images);
    fs::create_directories(out);
    fs::create_directories(scratch.folder / "wads");
    WritePngFile(images / "WALL.PNG", 8, 8, 0xFF0000);
    WriteTga(images / "Floor.tga", 4, 4, 0x00FF00);
    std::ofstream(images / "ceiling.bmp") << "not a bitmap";
    std::vector<uint8_t> wad = MakeWad(2, {{"CRATE", 16, 16, 9}, {"floor", 8, 8, 1}});
    std::ofstream(scratch.folder / "wads" / "pack.wad", std::ios::binary)
        .write(reinterpret_cast<const char*>(wad.data()), static_cast<std::streamsize>(wad.size()));
    std::vector<uint32_t> blue(4, 0x0000FF);
    ASSERT_TRUE(WriteBitmapFile((out / "old.bmp").string(), 2, 2, blue));
    ASSERT_TRUE(WriteBitmapFile((out / "wall.bmp").string(), 2, 2, blue));

    const float b = TEST_BASE;
    std::string text = FourRooms(
        false, "{\n\"classname\" \"func_group\"\n" +
                   BrushText({b + 20, b + 20, b, b + 60, b + 60, b + 40, "crate"}) +
                   BrushText({b + 100, b + 20, b, b + 140, b + 60, b + 40, "old"}) + "}\n");
    const std::string world = "\"classname\" \"worldspawn\"\n";
    text.replace(text.find(world), world.size(),
                 world + "\"wad\" \"C:\\\\quake\\\\wads\\\\absent.wad; wads\\\\pack.wad\"\n");
    CNvmcSettings settings;
    settings.input = scratch.Write("in.map", text);
    settings.output = (out / "rooms.nvm").string();
    settings.texturesDir = images.string();
    settings.threads = 2;
    std::ostringstream messages;
    ASSERT_EQ(RunNvmc(settings, messages), 0) << messages.str();
    const std::string log = messages.str();

    CImage wall = ReadImage(out / "wall.bmp");
    EXPECT_EQ(wall.width, 8) << "the folder's image wins over the bitmap there";
    EXPECT_EQ(wall.pixels.front(), 0xFF0000u);
    CImage floor = ReadImage(out / "floor.bmp");
    EXPECT_EQ(floor.width, 4) << "the folder comes before the package";
    EXPECT_EQ(floor.pixels.back(), 0x00FF00u);
    CImage crate = ReadImage(out / "crate.bmp");
    EXPECT_EQ(crate.width, 16) << "from the package, in any case of its name";
    EXPECT_EQ(crate.pixels[5], PaletteColour(9));
    CImage old = ReadImage(out / "old.bmp");
    EXPECT_EQ(old.width, 2) << "kept";
    CImage ceiling = ReadImage(out / "ceiling.bmp");
    EXPECT_EQ(ceiling.width, 64) << "the placeholder";
    EXPECT_NE(log.find((images / "ceiling.bmp").string() + ": "), std::string::npos) << log;
    EXPECT_NE(log.find("absent.wad is not found"), std::string::npos) << log;
    // Listed once, with its faces.
    const size_t listed = log.find("1 textures found nowhere, written as placeholders: ceiling (");
    EXPECT_NE(listed, std::string::npos) << log;
    EXPECT_EQ(log.find("ceiling (", listed + 60), std::string::npos) << log;
    EXPECT_NE(log.find("textures: 0 bitmaps copied, 2 images converted, 1 from packages, 1 "
                       "kept beside the map, 1 placeholders"),
              std::string::npos)
        << log;
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos)
            << entry.path();

    // A package given on the command line that is not there stops the run.
    settings.wadFiles = {scratch.Path("missing.wad")};
    std::ostringstream again;
    EXPECT_EQ(RunNvmc(settings, again), 1);
    EXPECT_NE(again.str().find("--wad " + scratch.Path("missing.wad")), std::string::npos)
        << again.str();
}

}  // namespace
