// Every failure message of the display, 2D drawing and Direct3D layers,
// produced by injecting the failure of the platform call behind it.
#include <cstdint>
#include <functional>
#include <string>

#include "core/matrix.h"
#include "framework/material.h"
#include "platform/gdi.h"
#include "tests/framework/display_fixture.h"

namespace {

enum class Stage { WINDOW, DISPLAY, DEVICE };

struct CMessageCase {
    const char* name;
    Stage start;  // what runs before the action
    std::function<void(CDisplayTestApp&, AppConfig&)> action;
    const char* message;
};

void Fail(const char* call, HRESULT result = E_FAIL) {
    Platform::InjectFault(call, result);
}

const CMessageCase MESSAGE_CASES[] = {
    {"CreateDDNoRecord", Stage::WINDOW, [](auto& app, auto&) { app.CreateDD(nullptr); },
     "DirectDraw creation failed.  Invalid parameter."},
    {"CreateDDNoObject", Stage::WINDOW,
     [](auto& app, auto& cfg) {
         Fail("DirectDrawCreateEx");
         app.CreateDD(&cfg);
     },
     "DirectDraw creation failed.  Interface unavailable."},
    {"CreateDDCooperativeLevel", Stage::WINDOW,
     [](auto& app, auto& cfg) {
         Fail("IDirectDraw7::SetCooperativeLevel");
         app.CreateDD(&cfg);
     },
     "DirectDraw creation failed.  Can not set cooperative level."},
    {"CreateDDDisplayMode", Stage::WINDOW,
     [](auto& app, auto& cfg) {
         Fail("IDirectDraw7::SetDisplayMode");
         app.CreateDD(&cfg);
     },
     "DirectDraw creation failed.  Can not set screen resolution."},
    {"CreateDDPrimary", Stage::WINDOW,
     [](auto& app, auto& cfg) {
         Fail("IDirectDraw7::CreateSurface");
         app.CreateDD(&cfg);
     },
     "DirectDraw creation failed.  Can not create primary surface."},
    {"CreateDDBackBuffer", Stage::WINDOW,
     [](auto& app, auto& cfg) {
         Fail("IDirectDrawSurface7::GetAttachedSurface");
         app.CreateDD(&cfg);
     },
     "DirectDraw creation failed.  Can not create secondary surface."},
    {"FlipWithoutSurfaces", Stage::WINDOW, [](auto& app, auto&) { app.Flip(); },
     "Cannot flip surfaces.  Surfaces do not exist."},
    {"FlipRefused", Stage::DISPLAY,
     [](auto& app, auto&) {
         Fail("IDirectDrawSurface7::Flip", DDERR_SURFACELOST);
         app.Flip();
     },
     "Cannot flip surfaces.  Flip failed.\r\nPossible loss of full screen mode."},
    {"DrawWithoutBackBuffer", Stage::WINDOW,
     [](auto& app, auto&) { app.Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, 0); },
     "Draw: Blt failed."},
    {"DrawBltRefused", Stage::DISPLAY,
     [](auto& app, auto&) {
         Fail("IDirectDrawSurface7::Blt");
         app.Draw(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, 0);
     },
     "Draw: Blt failed."},
    {"CreateImageNoDirectDraw", Stage::WINDOW, [](auto& app, auto&) { app.CreateImage(8, 8, 0); },
     "CreateImage: DirectDraw interface in not available."},
    {"CreateImageNoSurface", Stage::DISPLAY,
     [](auto& app, auto&) {
         Fail("IDirectDraw7::CreateSurface", DDERR_OUTOFMEMORY);
         app.CreateImage(8, 8, 0);
     },
     "CreateImage: Cannot create a surface."},
    {"CreateImageNoDC", Stage::DISPLAY,
     [](auto& app, auto&) {
         Fail("IDirectDrawSurface7::GetDC");
         app.CreateImage(8, 8, 0);
     },
     "CreateImage: Failed to aquire a device content."},
    {"LoadImageMissing", Stage::DISPLAY,
     [](auto& app, auto&) { app.LoadImage("C:\\no such bitmap.bmp", 0, 0); },
     "LoadImage: File not found."},
    {"LoadImageNoMemoryDC", Stage::DISPLAY,
     [](auto& app, auto&) {
         Platform::InjectFault("CreateCompatibleDC", E_FAIL);
         app.LoadImage(NORVIK_TEST_DATA "/bitmaps/rgb24.bmp", 0, 0);
     },
     "LoadImage: Failed to create a cmpatible device content."},
    {"LoadImageNoSurfaceDC", Stage::DISPLAY,
     [](auto& app, auto&) {
         // The first GetDC is CreateImage's fill; the second is LoadImage's.
         Platform::DelayFault("IDirectDrawSurface7::GetDC", 1);
         Fail("IDirectDrawSurface7::GetDC");
         app.LoadImage(NORVIK_TEST_DATA "/bitmaps/rgb24.bmp", 0, 0);
     },
     "LoadImage: Failed to aquire a device content."},
    // LoadImage makes its surface with CreateImage, which raises first.
    {"LoadImageNoSurface", Stage::DISPLAY,
     [](auto& app, auto&) {
         Fail("IDirectDraw7::CreateSurface");
         app.LoadImage(NORVIK_TEST_DATA "/bitmaps/rgb24.bmp", 0, 0);
     },
     "CreateImage: Cannot create a surface."},
    {"CreateD3DNoRecord", Stage::DISPLAY, [](auto& app, auto&) { app.CreateD3D(nullptr); },
     "CreateD3D: Not enough information to initalize."},
    {"CreateD3DLayersLackDirectDraw", Stage::DISPLAY,
     [](auto& app, auto& cfg) {
         cfg.layers = LAYER_DIRECT3D;
         app.CreateD3D(&cfg);
     },
     "CreateD3D: Can not create Direct3D without DirectDraw."},
    {"CreateD3DLayersLackDirect3D", Stage::DISPLAY,
     [](auto& app, auto& cfg) {
         cfg.layers = LAYER_DIRECTDRAW;
         app.CreateD3D(&cfg);
     },
     "CreateD3D: Can not create Direct3D without DirectDraw."},
    {"CreateD3DWithoutDisplay", Stage::WINDOW, [](auto& app, auto& cfg) { app.CreateD3D(&cfg); },
     "CreateD3D: Can not create Direct3D without DirectDraw."},
    {"CreateD3DNoInterface", Stage::DISPLAY,
     [](auto& app, auto& cfg) {
         Fail("IDirectDraw7::QueryInterface", E_NOINTERFACE);
         app.CreateD3D(&cfg);
     },
     "CreateD3D: Can not acquire a Direct3D interface from DirectDraw."},
    {"CreateD3DNoDevices", Stage::DISPLAY,
     [](auto& app, auto& cfg) {
         cfg.allowHardwareDevice = 0;
         cfg.allowSoftwareDevice = 0;
         app.CreateD3D(&cfg);
     },
     "CreateD3D: Device enumeration failed, or no compatible devices could be found."},
    {"CreateD3DZBufferFormats", Stage::DISPLAY,
     [](auto& app, auto& cfg) {
         Fail("IDirect3D7::EnumZBufferFormats");
         app.CreateD3D(&cfg);
     },
     "CreateD3D: Failed to enumerate z-buffer formats."},
    {"CreateD3DZBufferSurface", Stage::DISPLAY,
     [](auto& app, auto& cfg) {
         Fail("IDirectDraw7::CreateSurface", DDERR_OUTOFVIDEOMEMORY);
         app.CreateD3D(&cfg);
     },
     "CreateZBuffer: DDERR_OUTOFVIDEOMEMORY DirectDraw does not have enough memory to perform "
     "the operation. "},
    {"CreateD3DDevice", Stage::DISPLAY,
     [](auto& app, auto& cfg) {
         Fail("IDirect3D7::CreateDevice");
         app.CreateD3D(&cfg);
     },
     "CreateD3D: Failed to create a Direct3D device."},
    {"WrapperWithoutDevice", Stage::DISPLAY, [](auto& app, auto&) { app.BeginScene(); },
     "Tried to use an invalid D3D device."},
    {"DrawWithoutDevice", Stage::WINDOW,
     [](auto& app, auto&) { app.DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, nullptr, 0, 0); },
     "Tried to use an invalid D3D device."},
    {"BeginScene", Stage::DEVICE,
     [](auto& app, auto&) {
         Fail("IDirect3DDevice7::BeginScene");
         app.BeginScene();
     },
     "Could not begin the D3D scene."},
    {"EndSceneOutsideScene", Stage::DEVICE, [](auto& app, auto&) { app.EndScene(); },
     "Could not end the D3D scene."},
    {"RenderState", Stage::DEVICE,
     [](auto& app, auto&) {
         Fail("IDirect3DDevice7::SetRenderState");
         app.SetRenderState(22, 1);
     },
     "Failed to set render state 22 to 1."},
    {"TextureStageState", Stage::DEVICE,
     [](auto& app, auto&) {
         Fail("IDirect3DDevice7::SetTextureStageState");
         app.SetTextureStageState(0, 2, 2);
     },
     "Failed to set texture state 2 to 2 for stage 0."},
    {"TextureStageStateStageLast", Stage::DEVICE,
     [](auto& app, auto&) { app.SetTextureStageState(9, D3DTSS_COLOROP, 4); },
     "Failed to set texture state 1 to 4 for stage 9."},
    {"DrawPrimitiveFanTooShort", Stage::DEVICE,
     [](auto& app, auto&) {
         float vertices[20] = {};
         app.DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, vertices, 2, 0);
     },
     "Failed to draw primitive."},
    {"DrawPrimitive", Stage::DEVICE,
     [](auto& app, auto&) {
         float vertices[30] = {};
         Fail("IDirect3DDevice7::DrawPrimitive");
         app.DrawPrimitive(D3DPT_TRIANGLEFAN, 0x2E2, vertices, 3, 0);
     },
     "Failed to draw primitive."},
    {"SetMaterial", Stage::DEVICE,
     [](auto& app, auto&) {
         Fail("IDirect3DDevice7::SetMaterial");
         app.SetMaterial(CMaterial());
     },
     "Failed to set material."},
    {"SetLight", Stage::DEVICE,
     [](auto& app, auto&) {
         CLight light;
         light.record.dltType = D3DLIGHT_POINT;
         Fail("IDirect3DDevice7::SetLight");
         app.SetLight(3, light, true);
     },
     "Failed to set light 3."},
};

class DisplayMessages : public CDisplayTest, public ::testing::WithParamInterface<CMessageCase> {};

TEST_P(DisplayMessages, RaisesTheExactMessage) {
    const CMessageCase& c = GetParam();
    if (c.start != Stage::WINDOW) Start(c.start == Stage::DEVICE);
    std::string message = RaisedMessage([&] { c.action(*app, config); });
    Platform::DelayFault("IDirectDrawSurface7::GetDC", 0);
    EXPECT_EQ(message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Layers, DisplayMessages, ::testing::ValuesIn(MESSAGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct CZBufferCase {
    const char* name;
    HRESULT result;
    const char* message;
};

const CZBufferCase Z_BUFFER_CASES[] = {
    {"IncompatiblePrimary", DDERR_INCOMPATIBLEPRIMARY,
     "CreateZBuffer: DDERR_INCOMPATIBLEPRIMARY Unable to match primary surface creation request "
     "with existing primary surface."},
    {"InvalidCaps", DDERR_INVALIDCAPS,
     "CreateZBuffer: DDERR_INVALIDCAPS One or more of the caps bits passed to the callback are "
     "incorrect. "},
    {"InvalidObject", DDERR_INVALIDOBJECT,
     "CreateZBuffer: DDERR_INVALIDOBJECT DirectDraw received a pointer that was an invalid "
     "DirectDraw object. "},
    {"InvalidPixelFormat", DDERR_INVALIDPIXELFORMAT,
     "CreateZBuffer: DDERR_INVALIDPIXELFORMAT The pixel format was invalid as specified. "},
    {"NoAlphaHw", DDERR_NOALPHAHW,
     "CreateZBuffer: DDERR_NOALPHAHW Operation could not be carried out because there is no "
     "alpha accleration hardware present or available. "},
    {"NoCooperativeLevelSet", DDERR_NOCOOPERATIVELEVELSET,
     "CreateZBuffer: DDERR_NOCOOPERATIVELEVELSET Create function called without "
     "SetCooperativeLevel being called. "},
    {"NoExclusiveMode", DDERR_NOEXCLUSIVEMODE,
     "CreateZBuffer: DDERR_NOEXCLUSIVEMODE Operation requires the application to have exclusive "
     "mode but the application does not have exclusive mode. "},
    {"NoFlipHw", DDERR_NOFLIPHW,
     "CreateZBuffer: DDERR_NOFLIPHW Flipping visible surfaces is not supported. "},
    {"NoZBufferHw", DDERR_NOZBUFFERHW,
     "CreateZBuffer: DDERR_NOZBUFFERHW Operation could not be carried out because there is no "
     "hardware support for zbuffer blitting. "},
    {"OutOfVideoMemory", DDERR_OUTOFVIDEOMEMORY,
     "CreateZBuffer: DDERR_OUTOFVIDEOMEMORY DirectDraw does not have enough memory to perform "
     "the operation. "},
    {"NoDirectDrawHw", DDERR_NODIRECTDRAWHW,
     "CreateZBuffer: DDERR_NODIRECTDRAWHW A hardware-only DirectDraw object creation was "
     "attempted but the driver did not support any hardware. "},
    {"PrimaryExists", DDERR_PRIMARYSURFACEALREADYEXISTS,
     "CreateZBuffer: DDERR_PRIMARYSURFACEALREADYEXISTS This process already has created a "
     "primary surface. "},
    {"NoEmulation", DDERR_NOEMULATION,
     "CreateZBuffer: DDERR_NOEMULATION Software emulation not available. "},
    {"OutOfMemory", DDERR_OUTOFMEMORY,
     "CreateZBuffer: DDERR_OUTOFMEMORY DirectDraw does not have enough memory to perform the "
     "operation. "},
    {"InvalidParams", DDERR_INVALIDPARAMS,
     "CreateZBuffer: DDERR_INVALIDPARAMS One or more of the input parameters is invalid. "},
    {"OtherFailure", E_FAIL, "CreateZBuffer: Unknow Error"},
    {"UnexpectedSuccessCode", S_FALSE, "CreateZBuffer: Unknow Error"},
};

class ZBufferMessages : public CDisplayTest, public ::testing::WithParamInterface<CZBufferCase> {};

TEST_P(ZBufferMessages, NameTheCreationResult) {
    Start(false);
    Platform::InjectFault("IDirectDraw7::CreateSurface", GetParam().result);
    DDPIXELFORMAT format{};
    format.dwSize = sizeof(format);
    format.dwFlags = DDPF_ZBUFFER;
    format.dwZBufferBitDepth = 16;
    EXPECT_EQ(RaisedMessage([&] { app->CreateZBuffer(&format); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Results, ZBufferMessages, ::testing::ValuesIn(Z_BUFFER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CDisplayTest, ZBufferOfTheAllZeroFormatIsRefused) {
    Start(false);
    DDPIXELFORMAT none{};
    EXPECT_EQ(RaisedMessage([&] { app->CreateZBuffer(&none); }),
              "CreateZBuffer: DDERR_INVALIDPIXELFORMAT The pixel format was invalid as "
              "specified. ");
}

TEST_F(CDisplayTest, AllocMemRaisesWhenNothingIsAllocated) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator reports impossible sizes instead of failing";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's allocator reports impossible sizes instead of failing";
#endif
#endif
    EXPECT_EQ(RaisedMessage([&] { app->AllocMem(SIZE_MAX / 2); }), "AllocMem: Not enough memory.");
}

// A failure while starting is reported only after the desktop's display
// mode is back, so that the box is seen on the desktop.
TEST_F(CDisplayTest, DisplayIsRestoredBeforeTheMessageBox) {
    app.reset();
    Platform::ResetForTest();
    Platform::UseHeadlessBackend();
    config.layers = LAYER_DIRECTDRAW | LAYER_DIRECT3D;
    CDisplayTestApp runner;
    Platform::InjectFault("IDirect3D7::CreateDevice", E_FAIL);
    runner.Run(&config, nullptr);
    int modeSet = Platform::FindTrace("display mode set 1024x768x16");
    int restored = Platform::FindTrace("display mode restored");
    int box = Platform::FindTrace(
        "message box caption=Error: text=CreateD3D: Failed to create a Direct3D device.");
    ASSERT_GE(modeSet, 0);
    ASSERT_GE(restored, 0);
    ASSERT_GE(box, 0);
    EXPECT_LT(modeSet, restored);
    EXPECT_LT(restored, box);
    EXPECT_EQ(runner.directDraw, nullptr);
    EXPECT_EQ(runner.direct3D, nullptr);
}

}  // namespace
