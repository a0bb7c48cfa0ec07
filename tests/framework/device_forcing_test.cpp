// The device choice on a machine with only Mesa's software OpenGL, for each
// NORVIK_D3D_DEVICE and each pair of the start-up record's device
// permissions, and the messages of the hardware devices' failures.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3d.h"
#include "tests/framework/display_fixture.h"

namespace {

// Sets an environment variable for the life of the object; null unsets it.
class CEnvironment {
public:
    CEnvironment(const char* name, const char* value) : name(name) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~CEnvironment() { unsetenv(name); }

private:
    const char* name;
};

const char* const NO_DEVICE =
    "CreateD3D: Device enumeration failed, or no compatible devices could be found.";

struct CForcedCase {
    const char* name;
    const char* forced;  // NORVIK_D3D_DEVICE, null: unset
    // The device chosen for allowHardwareDevice/allowSoftwareDevice =
    // 1/1, 1/0, 0/1, 0/0; null: none, CreateD3D fails.
    const GUID* chosen[4];
};

class ForcedDevice : public CDisplayTest, public ::testing::WithParamInterface<CForcedCase> {};

TEST_P(ForcedDevice, ChoiceHardwareFlagAndZBuffer) {
    const CForcedCase& c = GetParam();
    // Mesa's software renderers alone, whatever the machine has.
    CEnvironment software("LIBGL_ALWAYS_SOFTWARE", "1");
    CEnvironment forced("NORVIK_D3D_DEVICE", c.forced);
    const uint8_t allowed[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("allowHardwareDevice " + std::to_string(allowed[i][0]) +
                     ", allowSoftwareDevice " + std::to_string(allowed[i][1]));
        TearDown();
        SetUp();
        config.allowHardwareDevice = allowed[i][0];
        config.allowSoftwareDevice = allowed[i][1];
        app->CreateDD(&config);
        std::string message = RaisedMessage([&] { app->CreateD3D(&config); });
        if (!c.chosen[i]) {
            EXPECT_EQ(message, NO_DEVICE);
            continue;
        }
        ASSERT_EQ(message, "(none)");
        const GUID& id = *c.chosen[i];
        EXPECT_TRUE(app->GetDeviceDesc().deviceGUID == id);
        bool hardware = id == IID_IDirect3DHALDevice || id == IID_IDirect3DTnLHalDevice;
        EXPECT_EQ(app->IsHardwareDevice(), hardware);
        EXPECT_EQ(Platform::FindTrace("3D device on OpenGL") >= 0, hardware);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        ASSERT_NE(app->zBuffer, nullptr);
        app->zBuffer->GetSurfaceDesc(&desc);
        EXPECT_EQ((desc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY) != 0, hardware);
        EXPECT_EQ((desc.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY) != 0, !hardware);
        D3DDEVICEDESC7 caps{};
        ASSERT_EQ(app->d3dDevice->GetCaps(&caps), D3D_OK);
        EXPECT_TRUE(caps.deviceGUID == id);
        EXPECT_EQ((caps.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION) != 0, hardware);
        EXPECT_EQ((caps.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0,
                  id == IID_IDirect3DTnLHalDevice);
    }
}

const GUID* const RGB = &IID_IDirect3DRGBDevice;
const GUID* const REF = &IID_IDirect3DRefDevice;
const GUID* const HAL = &IID_IDirect3DHALDevice;
const GUID* const TNL = &IID_IDirect3DTnLHalDevice;

INSTANTIATE_TEST_SUITE_P(
    Settings, ForcedDevice,
    ::testing::Values(CForcedCase{"Unset", nullptr, {RGB, nullptr, RGB, nullptr}},
                      CForcedCase{"Hal", "hal", {HAL, HAL, RGB, nullptr}},
                      CForcedCase{"TnlHal", "tnlhal", {TNL, TNL, RGB, nullptr}},
                      CForcedCase{"UpperCase", "TnLHAL", {TNL, TNL, RGB, nullptr}},
                      CForcedCase{"Rgb", "rgb", {RGB, nullptr, RGB, nullptr}},
                      CForcedCase{"Ref", "ref", {REF, nullptr, REF, nullptr}},
                      CForcedCase{"Unknown", "voodoo", {RGB, nullptr, RGB, nullptr}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CDisplayTest, WithoutAnOpenGLContextTheSoftwareDeviceIsChosen) {
    CEnvironment forced("NORVIK_D3D_DEVICE", "tnlhal");
    Platform::InjectFault("GL::CreateContext", E_FAIL, Platform::FAULT_ALWAYS);
    Start(true);
    EXPECT_TRUE(app->GetDeviceDesc().deviceGUID == IID_IDirect3DRGBDevice);
    EXPECT_FALSE(app->IsHardwareDevice());
    EXPECT_EQ(Platform::FindTrace("message box"), -1);
}

struct CFailureCase {
    const char* name;
    const char* fault;
    HRESULT result;
    std::string message;
};

class HardwareFailure : public CDisplayTest, public ::testing::WithParamInterface<CFailureCase> {};

// Each failure of device creation with a hardware device forced ends in its
// message, as with the software device.
TEST_P(HardwareFailure, RaisesItsMessage) {
    const CFailureCase& c = GetParam();
    CEnvironment forced("NORVIK_D3D_DEVICE", "hal");
    app->CreateDD(&config);
    Platform::InjectFault(c.fault, c.result, Platform::FAULT_ALWAYS);
    EXPECT_EQ(RaisedMessage([&] { app->CreateD3D(&config); }), c.message);
    EXPECT_TRUE(app->IsHardwareDevice());
    EXPECT_EQ(app->d3dDevice, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HardwareFailure,
    ::testing::Values(
        CFailureCase{"ZBufferInVideoMemory", "IDirectDraw7::CreateSurface", DDERR_OUTOFVIDEOMEMORY,
                     "CreateZBuffer: DDERR_OUTOFVIDEOMEMORY DirectDraw does not have enough "
                     "memory to perform the operation. "},
        CFailureCase{"ZBufferVideoCopy", "GL::CreateDepthBuffer", E_FAIL,
                     "CreateD3D: Failed to create a Direct3D device."},
        CFailureCase{"RenderTargetVideoCopy", "GL::CreateRenderTarget", E_FAIL,
                     "CreateD3D: Failed to create a Direct3D device."},
        CFailureCase{"DeviceCreation", "IDirect3D7::CreateDevice", E_FAIL,
                     "CreateD3D: Failed to create a Direct3D device."}),
    [](const auto& info) { return std::string(info.param.name); });

// A texture the GPU cannot take fails the draw that needs it.
TEST_F(CDisplayTest, ATextureTheGpuRefusesFailsTheDraw) {
    CEnvironment forced("NORVIK_D3D_DEVICE", "hal");
    Start(true);
    ASSERT_TRUE(app->IsHardwareDevice());
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = desc.dwHeight = 8;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY;
    IDirectDrawSurface7* texture = nullptr;
    ASSERT_EQ(app->directDraw->CreateSurface(&desc, &texture, nullptr), DD_OK);
    ASSERT_EQ(app->d3dDevice->SetTexture(0, texture), D3D_OK);
    Platform::InjectFault("GL::CreateTexture", E_FAIL, Platform::FAULT_ALWAYS);
    struct {
        float x, y, z, rhw;
        DWORD diffuse;
        float u, v;
    } quad[3] = {
        {0, 0, 0.5f, 1, ~0u, 0, 0}, {9, 0, 0.5f, 1, ~0u, 1, 0}, {0, 9, 0.5f, 1, ~0u, 0, 1}};
    EXPECT_EQ(RaisedMessage([&] { app->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, quad, 3, 0); }),
              "Failed to draw primitive.");
    app->d3dDevice->SetTexture(0, nullptr);
    texture->Release();
}

}  // namespace
