// Device choice, z-buffer format choice, the projection and the wrapper's
// quiet operations.
#include <cstring>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "framework/formatlists.h"
#include "framework/material.h"
#include "framework/texture_format.h"
#include "platform/d3d.h"
#include "tests/framework/display_fixture.h"

namespace {

// Records the devices the enumeration offers, accepting each.
class CRecordingApp : public CDisplayTestApp {
public:
    std::vector<GUID> offered;
    bool AcceptDevice(const D3DDEVICEDESC7* desc) override {
        offered.push_back(desc->deviceGUID);
        return true;
    }
};

const GUID* const REF = &IID_IDirect3DRefDevice;
const GUID* const RGB = &IID_IDirect3DRGBDevice;
const GUID* const HAL = &IID_IDirect3DHALDevice;
const GUID* const TNL = &IID_IDirect3DTnLHalDevice;

struct CPermissionCase {
    uint8_t allowHardware, allowSoftware;
    std::vector<const GUID*> offered;  // in the order the enumeration asks
    const GUID* chosen;                // null: no device, CreateD3D fails
};

struct CMachineCase {
    const char* name;
    bool offerHal, offerTnl;
    CPermissionCase permissions[4];  // allowHardwareDevice/allowSoftwareDevice 1/1, 1/0, 0/1, 0/0
};

class DeviceChoice : public CDisplayTest, public ::testing::WithParamInterface<CMachineCase> {};

// For each pair of the start-up record's device permissions: the devices
// asked for in order, the one taken (the last, most capable), the hardware
// flag and where the z-buffer lives.
TEST_P(DeviceChoice, TakesTheMostCapableAllowedDevice) {
    const CMachineCase& machine = GetParam();
    for (const CPermissionCase& c : machine.permissions) {
        SCOPED_TRACE("allowHardwareDevice " + std::to_string(c.allowHardware) +
                     ", allowSoftwareDevice " + std::to_string(c.allowSoftware));
        TearDown();
        SetUp();
        app.reset();  // one main window at a time
        Platform::ResetForTest();
        auto recording = std::make_unique<CRecordingApp>();
        CRecordingApp* recorder = recording.get();
        app = std::move(recording);
        ASSERT_EQ(app->CreateMainWindow(&config), 0);
        Platform::OfferHardwareDevices(machine.offerHal, machine.offerTnl);
        config.allowHardwareDevice = c.allowHardware;
        config.allowSoftwareDevice = c.allowSoftware;
        app->CreateDD(&config);
        std::string message = RaisedMessage([&] { app->CreateD3D(&config); });
        ASSERT_EQ(recorder->offered.size(), c.offered.size());
        for (size_t i = 0; i < c.offered.size(); ++i)
            EXPECT_TRUE(recorder->offered[i] == *c.offered[i]) << "offer " << i;
        if (!c.chosen) {
            EXPECT_EQ(message,
                      "CreateD3D: Device enumeration failed, or no compatible devices could be "
                      "found.");
            EXPECT_EQ(app->d3dDevice, nullptr);
            continue;
        }
        ASSERT_EQ(message, "(none)");
        bool hardware = c.chosen == HAL || c.chosen == TNL;
        EXPECT_TRUE(app->GetDeviceDesc().deviceGUID == *c.chosen);
        EXPECT_EQ(app->IsHardwareDevice(), hardware);
        ASSERT_NE(app->zBuffer, nullptr);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        app->zBuffer->GetSurfaceDesc(&desc);
        EXPECT_EQ((desc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY) != 0, hardware);
        EXPECT_EQ((desc.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY) != 0, !hardware);
        D3DDEVICEDESC7 caps{};
        ASSERT_EQ(app->d3dDevice->GetCaps(&caps), D3D_OK);
        EXPECT_TRUE(caps.deviceGUID == *c.chosen);
        EXPECT_EQ((caps.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION) != 0, hardware);
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, DeviceChoice,
                         ::testing::Values(CMachineCase{"SoftwareOnly",
                                                        false,
                                                        false,
                                                        {{1, 1, {REF, RGB}, RGB},
                                                         {1, 0, {}, nullptr},
                                                         {0, 1, {REF, RGB}, RGB},
                                                         {0, 0, {}, nullptr}}},
                                           CMachineCase{"Hardware",
                                                        true,
                                                        false,
                                                        {{1, 1, {REF, RGB, HAL}, HAL},
                                                         {1, 0, {HAL}, HAL},
                                                         {0, 1, {REF, RGB}, RGB},
                                                         {0, 0, {}, nullptr}}},
                                           CMachineCase{"TransformAndLighting",
                                                        true,
                                                        true,
                                                        {{1, 1, {REF, RGB, HAL, TNL}, TNL},
                                                         {1, 0, {HAL, TNL}, TNL},
                                                         {0, 1, {REF, RGB}, RGB},
                                                         {0, 0, {}, nullptr}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refuses the reference device only: the list then holds RGB alone.
class CNoReferenceApp : public CDisplayTestApp {
public:
    std::vector<GUID> offered;
    bool AcceptDevice(const D3DDEVICEDESC7* desc) override {
        offered.push_back(desc->deviceGUID);
        return desc->deviceGUID != IID_IDirect3DRefDevice;
    }
};

TEST_F(CDisplayTest, EnumerationAsksOncePerWantedDeviceInOrder) {
    app.reset();  // one main window at a time
    Platform::ResetForTest();
    Platform::OfferHardwareDevices(true, true);
    CNoReferenceApp custom;
    ASSERT_EQ(custom.CreateMainWindow(&config), 0);
    custom.CreateDD(&config);
    custom.CreateD3D(&config);
    ASSERT_EQ(custom.offered.size(), 4u);
    EXPECT_TRUE(custom.offered[0] == IID_IDirect3DRefDevice);
    EXPECT_TRUE(custom.offered[1] == IID_IDirect3DRGBDevice);
    EXPECT_TRUE(custom.offered[2] == IID_IDirect3DHALDevice);
    EXPECT_TRUE(custom.offered[3] == IID_IDirect3DTnLHalDevice);
}

struct CZFormat {
    DWORD depth, stencil;
};

struct CZCase {
    const char* name;
    std::vector<CZFormat> enumerated;
    CZFormat chosen;
};

class ZBufferChoice : public CDisplayTest, public ::testing::WithParamInterface<CZCase> {};

TEST_P(ZBufferChoice, ScoresDistanceFrom24And8) {
    CPixelFormatList list;
    for (CZFormat f : GetParam().enumerated) {
        DDPIXELFORMAT format{};
        format.dwFlags = DDPF_ZBUFFER;
        format.dwZBufferBitDepth = f.depth;
        format.dwStencilBitDepth = f.stencil;
        list.Push(format);
    }
    DDPIXELFORMAT best = app->ChooseZBufferFormat(list);
    EXPECT_EQ(best.dwZBufferBitDepth, GetParam().chosen.depth);
    EXPECT_EQ(best.dwStencilBitDepth, GetParam().chosen.stencil);
    EXPECT_TRUE(list.IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ZBufferChoice,
    ::testing::Values(CZCase{"AllThree", {{16, 0}, {24, 8}, {32, 0}}, {24, 8}},
                      CZCase{"AllThreeReversed", {{32, 0}, {24, 8}, {16, 0}}, {24, 8}},
                      CZCase{"SixteenThenThirtyTwo", {{16, 0}, {32, 0}}, {32, 0}},
                      CZCase{"ThirtyTwoThenSixteen", {{32, 0}, {16, 0}}, {16, 0}},
                      CZCase{"None", {}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CDisplayTest, ZBufferFromTheEnumeratedFormatsIsAttached) {
    DDPIXELFORMAT formats[2] = {};
    for (DDPIXELFORMAT& f : formats) f.dwFlags = DDPF_ZBUFFER;
    formats[0].dwZBufferBitDepth = 16;
    formats[1].dwZBufferBitDepth = 32;
    Platform::SetZBufferFormats(formats, 2);
    Start(true);
    DDPIXELFORMAT got{};
    app->zBuffer->GetPixelFormat(&got);
    EXPECT_EQ(got.dwZBufferBitDepth, 32u);
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_ZBUFFER;
    IDirectDrawSurface7* attached = nullptr;
    ASSERT_EQ(app->GetBackBuffer()->GetAttachedSurface(&caps, &attached), DD_OK);
    EXPECT_EQ(attached, app->zBuffer);
    attached->Release();
}

D3DMATRIX Projection(CDisplayTestApp& app) {
    D3DMATRIX m{};
    app.GetD3DDevice()->GetTransform(D3DTRANSFORMSTATE_PROJECTION, &m);
    return m;
}

TEST_F(CDisplayTest, ProjectionOfTheViewersRecord) {
    Start(true);
    D3DMATRIX m = Projection(*app);
    EXPECT_NEAR(m._11, 0.7500010, 1e-6);
    EXPECT_NEAR(m._22, 1.0000013, 1e-6);
    EXPECT_NEAR(m._33, 1.0002483, 1e-6);
    EXPECT_EQ(m._34, 1.0f);
    EXPECT_NEAR(m._43, -1.0002483, 1e-6);
    const float* all = &m._11;
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) EXPECT_EQ(all[i], 0.0f) << i;
    D3DMATRIX world{}, view{};
    app->GetD3DDevice()->GetTransform(D3DTRANSFORMSTATE_WORLD, &world);
    app->GetD3DDevice()->GetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    CMatrix identity(true);
    EXPECT_EQ(std::memcmp(&world, &identity, sizeof(world)), 0);
    EXPECT_EQ(std::memcmp(&view, &identity, sizeof(view)), 0);
}

TEST_F(CDisplayTest, DegenerateProjectionIsNotSet) {
    struct {
        int32_t nearPlane, farPlane;
        float fieldOfView;
    } cases[] = {{5, 5, 1.570795f}, {1, 4028, 0.0f}};
    for (const auto& c : cases) {
        config.nearPlane = c.nearPlane;
        config.farPlane = c.farPlane;
        config.fieldOfView = c.fieldOfView;
        app->CreateDD(&config);
        app->CreateD3D(&config);  // succeeds all the same
        EXPECT_EQ(app->SetupProjection(&config), 2u);
        D3DMATRIX m = Projection(*app);
        CMatrix identity(true);
        EXPECT_EQ(std::memcmp(&m, &identity, sizeof(m)), 0) << "the device's default";
        app->Shutdown(31);
    }
}

TEST_F(CDisplayTest, CreateD3DCanRunAgain) {
    Start(true);
    IDirect3DDevice7* first = app->d3dDevice;
    app->CreateD3D(&config);
    EXPECT_NE(app->d3dDevice, nullptr);
    (void)first;  // released: a sanitizer build catches any use of it
    app->BeginScene();
    app->EndScene();
}

TEST_F(CDisplayTest, QuietOperationsWithoutADevice) {
    CMatrix identity(true);
    EXPECT_EQ(app->ClearZBuffer(), 2u);
    EXPECT_EQ(app->SetWorldMatrix(identity), 1);
    EXPECT_EQ(app->SetViewMatrix(identity), 1);
    EXPECT_EQ(RaisedMessage([&] { app->SetTexture(0, nullptr); }),
              "Tried to use an invalid D3D device.");
}

TEST_F(CDisplayTest, ViewportCoversTheScreen) {
    Start(true);
    D3DVIEWPORT7 vp{};
    app->GetD3DDevice()->GetViewport(&vp);
    EXPECT_EQ(vp.dwWidth, 1024u);
    EXPECT_EQ(vp.dwHeight, 768u);
    EXPECT_EQ(vp.dvMinZ, 0.0f);
    EXPECT_EQ(vp.dvMaxZ, 1.0f);
    Platform::InjectFault("IDirect3DDevice7::SetViewport", E_FAIL);
    EXPECT_EQ(app->SetupViewport(), 0x2000u);
}

TEST_F(CDisplayTest, LightsAndMaterialsRoundTrip) {
    Start(true);
    CMaterial material;
    material.diffuse[1] = 0.25f;
    material.power = 7.0f;
    app->SetMaterial(material);
    CMaterial back = app->GetMaterial();
    EXPECT_EQ(back.diffuse[1], 0.25f);
    EXPECT_EQ(back.power, 7.0f);
    CLight unset = app->GetLight(5);  // never set: the default point light
    EXPECT_EQ(unset.record.dltType, D3DLIGHT_POINT);
    EXPECT_EQ(unset.record.dvAttenuation0, 1.0f);
    CLight light;
    light.record.dltType = D3DLIGHT_DIRECTIONAL;
    light.record.dvRange = 10.0f;
    EXPECT_EQ(app->SetLight(2, light, true), D3D_OK);
    EXPECT_EQ(app->GetLight(2).record.dvRange, 10.0f);
    BOOL enabled = FALSE;
    app->GetD3DDevice()->GetLightEnable(2, &enabled);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(app->EnableLight(2, false), D3D_OK);
    app->GetD3DDevice()->GetLightEnable(2, &enabled);
    EXPECT_FALSE(enabled);
}

}  // namespace

namespace {

TEST_F(CDisplayTest, SurfaceEnumerationStopsAtTheFirstConfirmedFormat) {
    Start(false);
    config.bitsPerPixel = 16;
    CTextureFormatSearch search;
    search.app = app.get();
    app->config = &config;  // as Run sets it
    DDSURFACEDESC2 wrongDepth{}, noMasks{}, good{};
    wrongDepth.ddpfPixelFormat =
        DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, {32}, {0xFF0000}, {0xFF00}, {0xFF}, 0};
    noMasks.ddpfPixelFormat =
        DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, {16}, {0}, {0x07E0}, {0x1F}, 0};
    good.ddpfPixelFormat =
        DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, {16}, {0xF800}, {0x07E0}, {0x1F}, 0};
    EXPECT_EQ(ConfirmSurfaceFormat(nullptr, &wrongDepth, &search), DDENUMRET_OK);
    EXPECT_EQ(ConfirmSurfaceFormat(nullptr, &noMasks, &search), DDENUMRET_OK);
    EXPECT_FALSE(search.found);
    EXPECT_EQ(ConfirmSurfaceFormat(nullptr, &good, &search), DDENUMRET_CANCEL);
    EXPECT_TRUE(search.found);
    EXPECT_EQ(search.chosen.dwRBitMask, 0xF800u);
    DeleteFileA("confirm format.txt");
}

}  // namespace
