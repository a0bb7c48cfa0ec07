// A compiled map opened with the viewer's loader and drawn headless on the
// software device: drawing from the camera's leaf with its visibility row
// gives the same image as drawing every leaf.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "compiler/nvmc.h"
#include "core/matrix.h"
#include "platform/ddraw.h"
#include "platform/testing.h"
#include "tests/nvmc/nvmc_fixture.h"
#include "tests/support/headless_app.h"
#include "tests/support/surface_pixels.h"
#include "viewer/viewerapp.h"

namespace {

class CRenderViewer : public CViewerApp {
public:
    void SetMapPath(const char* text) {
        delete[] path;
        path = new char[std::strlen(text) + 1];
        std::strcpy(path, text);
    }
};

// The viewer's view (clip planes, field of view) at 160 x 120 on the
// software device.
AppConfig RenderConfig() {
    AppConfig config = ViewerStartupRecord();
    config.layers = LAYER_DIRECTDRAW | LAYER_DIRECT3D;
    config.width = 160;
    config.height = 120;
    config.allowHardwareDevice = 0;
    config.deviceId = nullptr;
    return config;
}

class CompiledMapRender : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        setenv("NORVIK_DRIVE_C", scratch.folder.c_str(), 1);
    }
    void TearDown() override {
        app.rootNode.Clear();
        app.Shutdown(31);
        unsetenv("NORVIK_DRIVE_C");
        Platform::ResetForTest();
    }

    // Compiles text into C:\output.nvm with its bitmaps, starts the device
    // and loads the map.
    void CompileAndLoad(const std::string& text, CNvmcSettings settings = MapCoordinates()) {
        settings.input = scratch.Write("input.map", text);
        settings.output = scratch.Path("output.nvm");
        settings.verbose = false;
        settings.threads = 2;
        std::ostringstream messages;
        ASSERT_EQ(RunNvmc(settings, messages, &stats), 0) << messages.str();
        config = RenderConfig();
        ASSERT_TRUE(StartHeadlessDevice(app, config));
        app.SetWorldMatrix(CMatrix(true));
        app.SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        app.SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
        app.SetMapPath("C:\\output.nvm");
        app.LoadMap();
        ASSERT_EQ(app.GetLoadError(), "");
    }

    // The lightmapped mode's states, then either the camera's leaf with its
    // visibility list or every leaf; the back buffer's pixels.
    std::vector<uint16_t> Render(bool everyLeaf) {
        app.Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, 0);
        app.BeginScene();
        app.ClearZBuffer();
        app.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        app.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        app.SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        app.SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        app.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        app.SetTextureStageState(1, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
        app.SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
        app.SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
        app.SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
        if (everyLeaf)
            app.rootNode.DrawAll(&app);
        else
            app.rootNode.DrawFromPoint(&app, &app.camera.position);
        app.SetTexture(0, nullptr);
        app.SetTexture(1, nullptr);
        app.EndScene();

        return SurfacePixels16(app.GetBackBuffer());
    }

    // Faces that DrawFromPoint draws from p: the leaf's and its list's.
    int32_t FacesDrawnFrom(const CVector& p) {
        CBspElement* element = &app.rootNode;
        while (element && !element->IsLeaf()) {
            auto* node = static_cast<CBspNode*>(element);
            element = node->plane.Distance(p) > 0 ? node->front.get() : node->back.get();
        }
        if (!element) return 0;
        auto* leaf = static_cast<CBspLeaf*>(element);
        int32_t faces = leaf->faceCount;
        leaf->ForEachVisible([&](const CBspLeaf* visible) { faces += visible->faceCount; });
        return faces;
    }

    CTempFolder scratch;
    AppConfig config{};
    CRenderViewer app;
    CNvmcStats stats;
};

// Cells of one leaf (as in small maps) or of several (as in large ones).
class CompiledMapRenderCells : public CompiledMapRender,
                               public ::testing::WithParamInterface<int32_t> {};

TEST_P(CompiledMapRenderCells, RowsDrawEveryVisibleFaceAndFewerThanAll) {
    CNvmcSettings settings = MapCoordinates();
    settings.ambient = 48;  // no black lightmaps: every drawn face shows
    settings.visCells = GetParam();
    CompileAndLoad(FourRooms(true), settings);
    const int32_t totalFaces = stats.faces;
    ASSERT_GT(totalFaces, 0);

    int64_t differing = 0, areas = 0, pixels = 0, drawn = 0, views = 0;
    int litPixels = 0;
    for (int room = 0; room < 4; ++room) {
        for (float fx : {40.0f, 128.0f, 216.0f}) {
            for (float fy : {40.0f, 216.0f}) {
                // Map coordinates (z up) to the world's (y up).
                CVector p(TEST_BASE + room * 272.0f + fx, TEST_BASE + 50.0f, TEST_BASE + fy);
                ASSERT_TRUE(app.rootNode.ContainsPoint(&p));
                for (float yaw : {0.0f, 1.6f, 3.1f, 4.7f}) {
                    app.camera.position = p;
                    app.camera.yaw = yaw;
                    app.camera.pitch = 0.1f;
                    app.ViewUpdate();
                    std::vector<uint16_t> rows = Render(false);
                    std::vector<uint16_t> all = Render(true);
                    ASSERT_EQ(rows.size(), all.size());
                    const int w = static_cast<int>(config.width),
                              h = static_cast<int>(config.height);
                    auto differs = [&](int x, int y) {
                        return x >= 0 && y >= 0 && x < w && y < h &&
                               rows[y * w + x] != all[y * w + x];
                    };
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            litPixels += all[y * w + x] != 0;
                            if (!differs(x, y)) continue;
                            ++differing;
                            // A face missing from the rows leaves an area;
                            // a tie in depth along an edge a stray pixel.
                            int around = differs(x - 1, y) + differs(x + 1, y) + differs(x, y - 1) +
                                         differs(x, y + 1);
                            if (around >= 2) ++areas;
                        }
                    pixels += static_cast<int64_t>(rows.size());
                    drawn += FacesDrawnFrom(p);
                    ++views;
                }
            }
        }
    }
    // The rooms fill the picture, and the two drawings agree.
    EXPECT_GT(litPixels, pixels * 9 / 10);
    EXPECT_EQ(areas, 0) << differing << " of " << pixels << " pixels differ";
    EXPECT_LT(differing, pixels / 10000);
    double ratio = double(drawn) / double(views * totalFaces);
    RecordProperty("drawn_face_share", std::to_string(ratio));
    std::printf("cells %d: faces drawn with the rows: %.1f %% of %d\n", GetParam(), 100 * ratio,
                totalFaces);
    // Cells that span rooms make the rows coarse; only one leaf per cell
    // must cut the drawing down.
    if (GetParam() == PVS_TARGET_CELLS) {
        EXPECT_LT(ratio, 0.75);
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, CompiledMapRenderCells, ::testing::Values(PVS_TARGET_CELLS, 12, 4));

// Four rooms in a row joined by doorways, each doorway at the low or the high
// end of its wall as highDoor says.
std::string RoomsInARow(const bool (&highDoor)[3]) {
    std::vector<CTestBox> boxes;
    const float w = 256, t = 16;
    for (int i = 0; i < 4; ++i) {
        float x0 = TEST_BASE + i * (w + t);
        std::vector<CTestDoor> doors;
        float door0 = TEST_BASE + (i < 3 && highDoor[i] ? 176 : 16);
        if (i < 3) doors.push_back({0, 1, door0, door0 + 64, 96});
        auto room = RoomBoxes(x0, TEST_BASE, TEST_BASE, x0 + w, TEST_BASE + w, TEST_BASE + 128,
                              doors, i > 0 ? 1 : 0);
        boxes.insert(boxes.end(), room.begin(), room.end());
    }
    return WorldText(boxes) +
           EntityText({{"classname", "info_player_start"}, {"origin", "1128 1128 1048"}});
}

// Whether the rows let a viewer at from see the leaf that holds to.
bool RowsShow(CBspNode& root, const CVector& from, const CVector& to) {
    auto leafAt = [&](const CVector& p) -> CBspLeaf* {
        CBspElement* element = &root;
        while (element && !element->IsLeaf()) {
            auto* node = static_cast<CBspNode*>(element);
            element = node->plane.Distance(p) > 0 ? node->front.get() : node->back.get();
        }
        return static_cast<CBspLeaf*>(element);
    };
    CBspLeaf* a = leafAt(from);
    CBspLeaf* b = leafAt(to);
    if (!a || !b) return false;
    if (a == b) return true;
    bool seen = false;
    a->ForEachVisible([&](const CBspLeaf* visible) { seen = seen || visible == b; });
    return seen;
}

// Straight doorways keep the far room in sight; doorways that bend away and
// back (no straight line passes all three) hide it.
struct CDoorwayCase {
    const char* name;
    bool highDoor[3];
    bool farRoomSeen;
};

class CompiledMapRenderDoorways : public CompiledMapRender,
                                  public ::testing::WithParamInterface<CDoorwayCase> {};

TEST_P(CompiledMapRenderDoorways, RowsFollowStraightLinesThroughDoorways) {
    const CDoorwayCase& c = GetParam();
    CompileAndLoad(RoomsInARow(c.highDoor));
    // Map coordinates (z up) to the world's (y up).
    auto at = [](int room, float x, float y) {
        return CVector(TEST_BASE + room * 272.0f + x, TEST_BASE + 50.0f, TEST_BASE + y);
    };
    const CVector viewer = at(0, 64, 48);
    ASSERT_TRUE(app.rootNode.ContainsPoint(&viewer));
    EXPECT_TRUE(RowsShow(app.rootNode, viewer, at(1, 128, 48)));
    EXPECT_EQ(RowsShow(app.rootNode, viewer, at(3, 200, 48)), c.farRoomSeen);
    EXPECT_EQ(RowsShow(app.rootNode, viewer, at(3, 128, 32)), c.farRoomSeen);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CompiledMapRenderDoorways,
                         ::testing::Values(CDoorwayCase{"aligned", {false, false, false}, true},
                                           CDoorwayCase{"twoBends", {false, true, false}, false}),
                         [](const ::testing::TestParamInfo<CDoorwayCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
