// LoadMap on the software device: what a good map becomes, and what a
// missing, foreign or damaged one leaves untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/error.h"
#include "platform/gdi.h"
#include "tests/support/map_image.h"
#include "tests/world/test_viewer.h"
#include "tests/world/two_rooms.h"

namespace {

class LoadMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        ASSERT_TRUE(StartHeadlessDevice(app, config));
        ASSERT_NE(app.DeviceField(), nullptr);
    }
    void TearDown() override {
        app.rootNode.Clear();
        app.Shutdown(31);
        Platform::ResetForTest();
    }
    void Load(const std::string& path) {
        delete[] app.path;
        app.path = new char[path.size() + 1];
        std::memcpy(app.path, path.c_str(), path.size() + 1);
        app.LoadMap();
    }
    CBspLeaf* Leaf(bool front) {
        CBspElement* e = front ? app.rootNode.front.get() : app.rootNode.back.get();
        return e && e->IsLeaf() ? static_cast<CBspLeaf*>(e) : nullptr;
    }
    // Moves the camera away from the origin, to see whether a load resets it.
    void MoveCamera() {
        app.camera.position = CVector(5, 6, 7);
        app.camera.yaw = 1;
        app.camera.pitch = 0.5f;
    }
    bool CameraAtOrigin() const {
        return app.camera.position == CVector(0, 0, 0) && app.camera.yaw == 0 &&
               app.camera.pitch == 0;
    }

    CTempDrive drive{"norvik_world"};
    AppConfig config = DeviceConfig();
    CTestViewer app;
};

TEST_F(LoadMapTest, AMapBecomesTheTreeItsTexturesAndLightmaps) {
    CMapTables tables = TwoRooms::Tables();
    MoveCamera();
    Load(TwoRooms::Write(drive.folder, tables));
    EXPECT_EQ(app.GetLoadError(), "");
    EXPECT_TRUE(CameraAtOrigin());

    CBspLeaf* roomA = Leaf(false);
    CBspLeaf* roomB = Leaf(true);
    ASSERT_TRUE(roomA && roomB);
    EXPECT_EQ(roomA->faceCount, 8);
    EXPECT_EQ(roomB->faceCount, 5);
    EXPECT_EQ(roomA->visibleCount, 1);
    EXPECT_EQ(roomA->VisibleLeaves(), (std::vector<CBspLeaf*>{roomB}));

    ASSERT_EQ(app.textureCount, 2);
    EXPECT_EQ(app.textureTable[0], app.GetTexture("floor"));
    EXPECT_EQ(app.textureTable[1], app.GetTexture("wall"));
    ASSERT_NE(app.textureTable[1], nullptr);
    EXPECT_EQ(app.textureTable[1]->GetWidth(), 16u);

    // Floor of room A: 16 texels over 2 units of x, bitmap 16 wide.
    const CFace& floor = roomA->faces[0];
    EXPECT_FLOAT_EQ(floor.vertices[1].tu1, 4 / 0.125f / 16);

    // Lightmaps are painted from the face's block, texel (x, y) at column x
    // of row y, every one of them (the last too).
    CTexture& lightmap = roomB->lightmaps[2];
    ASSERT_NE(lightmap.GetSurface(), nullptr);
    HDC dc = lightmap.GetDC();
    ASSERT_NE(dc, nullptr);
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* texel =
                &tables.lightmaps[(8 + 2) * MAP_LIGHTMAP_BYTES + (y * 16 + x) * 3];
            // The 16-bit texture keeps the top 5, 6 and 5 bits.
            COLORREF expected = RGB(texel[0], texel[1], texel[2]) & 0xF8FCF8;
            if (GetPixel(dc, x, y) != expected) ++wrong;
        }
    lightmap.ReleaseDC(dc);
    EXPECT_EQ(wrong, 0);
}

// Names that differ only in case are one file, loaded once as one texture;
// a bitmap larger than the device's textures, or a pipe, gives none, and the
// load goes on.
TEST_F(LoadMapTest, OneBitmapPerNameWithoutCaseAndTooLargeOnesGiveNoTexture) {
    CMapTables tables = TwoRooms::Tables();
    tables.textureNames = {"floor", "wall", "WALL", "Wall", "huge", "HUGE", "pipe"};
    std::string path = TwoRooms::Write(drive.folder, tables);
    WriteBitmap(drive.folder / "maps" / "huge.bmp", 4096, 4, [](int, int) { return 0u; });
    // A pipe in place of a bitmap gives no texture, and the load does not wait on it.
    ASSERT_EQ(::mkfifo((drive.folder / "maps" / "pipe.bmp").c_str(), 0644), 0);
    Load(path);
    EXPECT_EQ(app.GetLoadError(), "");
    ASSERT_EQ(app.textureCount, 7);
    EXPECT_EQ(app.textureTable[6], nullptr);
    ASSERT_NE(app.textureTable[1], nullptr);
    EXPECT_EQ(app.textureTable[2], app.textureTable[1]);
    EXPECT_EQ(app.textureTable[3], app.textureTable[1]);
    EXPECT_EQ(app.GetTexture("WALL"), nullptr);  // registered once, under its first name
    EXPECT_EQ(app.textureTable[4], nullptr);
    EXPECT_EQ(app.textureTable[5], nullptr);
    EXPECT_NE(Leaf(false), nullptr);
}

// Faces that cannot be drawn (fewer than three vertices) get no lightmap.
TEST_F(LoadMapTest, FacesThatCannotBeDrawnGetNoLightmap) {
    CMapTables tables = TwoRooms::Tables();
    tables.faces[8 + 1].vertexIndices.resize(2);
    tables.faces[8 + 3].vertexIndices.clear();
    Load(TwoRooms::Write(drive.folder, tables));
    CBspLeaf* roomB = Leaf(true);
    ASSERT_NE(roomB, nullptr);
    ASSERT_EQ(roomB->faceCount, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(roomB->lightmaps[i].GetSurface() != nullptr, i != 1 && i != 3) << i;
}

TEST_F(LoadMapTest, RefusedFilesLeaveEverythingAsItWas) {
    Load(TwoRooms::Write(drive.folder));
    CTexture** table = app.textureTable;
    app.rootNode.Clear();
    MoveCamera();

    std::vector<uint8_t> image = WriteMapImage(TwoRooms::Tables());
    auto writeImage = [&](const char* name, std::vector<uint8_t> bytes) {
        std::ofstream(drive.folder / "maps" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return std::string("C:\\maps\\") + name;
    };
    std::vector<uint8_t> foreign = image;
    foreign[3] = 'Q';
    std::vector<uint8_t> cycle = image;
    SetLumpWord(cycle, MAP_LUMP_NODES, 4, NodeReference(0));  // front child: the root
    std::vector<uint8_t> shortFile(image.begin(), image.begin() + image.size() / 2);

    struct Case {
        std::string path;
        const char* error;
    };
    const Case cases[] = {
        {"C:\\maps\\none.nvm", "Unable to open file."},
        {writeImage("foreign.nvm", foreign), "Invalid file."},
        {writeImage("cycle.nvm", cycle), "Invalid file."},
        {writeImage("short.nvm", shortFile), "Invalid file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Load(c.path);
        EXPECT_EQ(app.GetLoadError(), c.error);
        EXPECT_EQ(app.rootNode.front, nullptr);
        EXPECT_EQ(app.rootNode.back, nullptr);
        EXPECT_EQ(app.textureTable, table);
        EXPECT_FALSE(CameraAtOrigin());
    }
}

TEST_F(LoadMapTest, NegativeVertexIndexRaisesAndBuildsNothing) {
    CMapTables tables = TwoRooms::Tables();
    tables.faces[3].vertexIndices[1] = -7;
    const std::string path = TwoRooms::Write(drive.folder, tables);
    try {
        Load(path);
        FAIL() << "no error";
    } catch (const CError& error) {
        EXPECT_STREQ(error.GetMessage(), "Invalid index");
    }
    EXPECT_EQ(app.rootNode.front, nullptr);
}

TEST_F(LoadMapTest, TextureNamesAreBaseNamesInTheMapsFolder) {
    CMapTables tables = TwoRooms::Tables();
    // A bitmap outside the map's folder that hostile names try to reach.
    WriteBitmap(drive.folder / "secret.bmp", 8, 8, [](int, int) { return 0xFFFFFFu; });
    tables.textureNames = {"floor",   "..\\secret", "C:\\secret", "..", "wall/../..\\secret",
                           "missing", "floor"};
    Load(TwoRooms::Write(drive.folder, tables));
    ASSERT_EQ(app.textureCount, 7);
    EXPECT_NE(app.textureTable[0], nullptr);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(app.textureTable[i], nullptr) << tables.textureNames[i];
    EXPECT_EQ(app.GetTexture("..\\secret"), nullptr);
    EXPECT_EQ(app.GetTexture("C:\\secret"), nullptr);
    // A repeated name: both entries hold the texture found for it.
    EXPECT_EQ(app.textureTable[6], app.textureTable[0]);

    // Faces of texture 1 (a refused name: no size) are mapped over 256.
    CBspLeaf* roomA = Leaf(false);
    ASSERT_NE(roomA, nullptr);
    const CFace& wall = roomA->faces[2];
    ASSERT_EQ(wall.textureIndex, 1);
    EXPECT_FLOAT_EQ(wall.vertices[2].tu1, 4 / 0.125f / 256);
}

TEST_F(LoadMapTest, WithoutNamesTheTableStaysAndWithoutVisibilityNoLists) {
    Load(TwoRooms::Write(drive.folder));
    CTexture** table = app.textureTable;
    app.rootNode.Clear();

    CMapTables tables = TwoRooms::Tables();
    tables.textureNames.clear();
    tables.visibility.clear();
    tables.lightmaps.resize(MAP_LIGHTMAP_BYTES * 3);  // only the first three faces lit
    Load(TwoRooms::Write(drive.folder, tables));
    EXPECT_EQ(app.GetLoadError(), "");
    EXPECT_EQ(app.textureTable, table);
    EXPECT_EQ(app.textureCount, 2);
    CBspLeaf* roomB = Leaf(true);
    ASSERT_NE(roomB, nullptr);
    EXPECT_EQ(roomB->visibleCount, 0);
    EXPECT_TRUE(roomB->VisibleLeaves().empty());
    // A face without lightmap data gets a white lightmap.
    HDC dc = roomB->lightmaps[0].GetDC();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetPixel(dc, 7, 7), 0xF8FCF8u);  // white in 5-6-5
    roomB->lightmaps[0].ReleaseDC(dc);
}

TEST_F(LoadMapTest, SetMapTextureIgnoresIndicesOutsideTheTable) {
    Load(TwoRooms::Write(drive.folder));
    IDirectDrawSurface7* bound = nullptr;
    app.SetMapTexture(1);
    app.DeviceField()->GetTexture(0, &bound);
    EXPECT_EQ(bound, app.textureTable[1]->GetSurface());
    if (bound) bound->Release();
    for (int32_t index : {-1, 2, 1000}) {
        app.SetMapTexture(index);
        app.DeviceField()->GetTexture(0, &bound);
        EXPECT_EQ(bound, app.textureTable[1]->GetSurface()) << index;
        if (bound) bound->Release();
    }
}

}  // namespace
