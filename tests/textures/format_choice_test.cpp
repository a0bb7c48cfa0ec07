// The texture format chosen from what a device reports, for lists of every
// length: the last reported format with the staging surface's channel widths
// wins, however far down the list it was reported.
#include <gtest/gtest.h>

#include <vector>

#include "platform/testing.h"
#include "tests/support/device_app.h"
#include "tests/support/fake_device.h"
#include "textures/texture.h"

namespace {

// Reports the given formats, in order.
class CFormatDevice : public CRecordingDevice {
public:
    std::vector<DDPIXELFORMAT> formats;
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) override {
        for (DDPIXELFORMAT& f : formats)
            if (callback(&f, context) == D3DENUMRET_CANCEL) break;
        return D3D_OK;
    }
};

DDPIXELFORMAT Rgb(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD flags = DDPF_RGB) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof(f);
    f.dwFlags = flags;
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    return f;
}

class FormatChoice : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::ResetForTest();
        ASSERT_TRUE(StartHeadlessDevice(app, DeviceConfig()));
        ASSERT_NE(app.DeviceField(), nullptr);
        device = new CFormatDevice;
    }
    void TearDown() override {
        device->Release();
        app.Shutdown(31);
        Platform::ResetForTest();
    }
    CDeviceApp app;
    CFormatDevice* device = nullptr;
};

TEST_F(FormatChoice, TheLastMatchingReportedFormatWins) {
    const DDPIXELFORMAT other = Rgb(32, 0xFF0000, 0xFF00, 0xFF);
    // 5-6-5 formats told apart by a flag that the choice does not look at.
    const DWORD TAG = 0x10000000;
    struct {
        const char* name;
        int count;                 // formats reported
        std::vector<int> matches;  // where 5-6-5 formats are among them
        int chosen;                // which of them is taken; -1 none
    } cases[] = {
        {"none reported", 0, {}, -1},     {"no match", 20, {}, -1},
        {"one of a few", 5, {2}, 2},      {"first of many", 40, {0}, 0},
        {"last of many", 40, {39}, 39},   {"either side of sixteen", 20, {3, 18}, 18},
        {"at sixteen", 17, {15, 16}, 16}, {"both early", 30, {1, 4}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->formats.assign(static_cast<size_t>(c.count), other);
        for (int i : c.matches)
            device->formats[i] = Rgb(16, 0xF800, 0x07E0, 0x001F, DDPF_RGB | (TAG + i));
        CTexture texture;
        IDirectDrawSurface7* staging =
            texture.CreateStagingSurface(app.GetDirectDraw(), app.DeviceField(), 4, 4, 0);
        ASSERT_NE(staging, nullptr);
        uint32_t result = texture.ChooseTextureFormat(device, staging);
        const DDSURFACEDESC2& desc = texture.GetDescription();
        if (c.chosen < 0) {
            EXPECT_EQ(result, TEXTURE_FORMAT_FAILED);
            EXPECT_FALSE(desc.dwFlags & DDSD_PIXELFORMAT);
        } else {
            EXPECT_EQ(result, 0u);
            ASSERT_TRUE(desc.dwFlags & DDSD_PIXELFORMAT);
            EXPECT_EQ(desc.ddpfPixelFormat.dwFlags, DDPF_RGB | (TAG + c.chosen));
        }
        staging->Release();
    }
}

}  // namespace
