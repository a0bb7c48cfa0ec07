// Joysticks through the platform's virtual devices: the built data format,
// values at its offsets, button transitions, the POV tables, joysticks whose
// set-up fails, names and the constant-force effect.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/framework/input_fixture.h"
#include "tests/support/temp_drive.h"

namespace {

using JoystickTest = CInputAppTest;

TEST_F(JoystickTest, DataFormatFollowsTheDeviceCounts) {
    struct CCase {
        int axes, buttons, povs;
        std::vector<DWORD> offsets;
        DWORD dataSize;
    };
    const CCase cases[] = {
        {3, 10, 1, {0, 4, 8, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 24}, 28},
        {0, 3, 2, {0, 1, 2, 4, 8}, 12},
        {2, 0, 0, {0, 4}, 8},
        {1, 1, 0, {0, 4}, 8},
        {0, 0, 1, {0}, 4},
    };
    for (const CCase& c : cases) {
        NewApp();
        Platform::ResetInputDevices();
        Platform::AttachVirtualJoystick(c.axes, c.buttons, c.povs);
        ASSERT_EQ(app->CreateDI(&config), 0u);
        ASSERT_EQ(app->GetJoystickCount(), 1);
        const DIDATAFORMAT& format = app->GetJoystick(0)->GetDataFormat();
        std::string shape =
            std::to_string(c.axes) + "/" + std::to_string(c.buttons) + "/" + std::to_string(c.povs);
        EXPECT_EQ(format.dwSize, sizeof(DIDATAFORMAT)) << shape;
        EXPECT_EQ(format.dwObjSize, sizeof(DIOBJECTDATAFORMAT)) << shape;
        EXPECT_EQ(format.dwFlags, static_cast<DWORD>(DIDF_ABSAXIS)) << shape;
        EXPECT_EQ(format.dwDataSize, c.dataSize) << shape;
        ASSERT_EQ(format.dwNumObjs, c.offsets.size()) << shape;
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            DWORD type = i < static_cast<size_t>(c.axes)               ? 0x00FFFF03u
                         : i < static_cast<size_t>(c.axes + c.buttons) ? 0x00FFFF0Cu
                                                                       : 0x00FFFF10u;
            EXPECT_EQ(format.rgodf[i].dwOfs, c.offsets[i]) << shape << " object " << i;
            EXPECT_EQ(format.rgodf[i].dwType, type) << shape << " object " << i;
            EXPECT_EQ(format.rgodf[i].pguid, nullptr);
        }
    }
}

TEST_F(JoystickTest, QueriesReadTheirOffsetsAndButtonsTransition) {
    int index = Platform::AttachVirtualJoystick(3, 10, 1);
    ASSERT_EQ(app->CreateDI(&config), 0u);
    CJoystick* joystick = app->GetJoystick(0);
    ASSERT_NE(joystick, nullptr);
    EXPECT_EQ(joystick->GetAxisCount(), 3);
    EXPECT_EQ(joystick->GetButtonCount(), 10);
    EXPECT_EQ(joystick->GetPovCount(), 1);
    EXPECT_TRUE(joystick->NeedsPolling());
    auto& source = Platform::Joysticks()[index];
    source.axes = {0, 16380, 65535};
    source.povs[0] = 27000;
    const bool down[] = {true, true, false, false};
    const InputState expected[] = {INPUT_PRESSED, INPUT_HELD, INPUT_RELEASED, INPUT_UP};
    for (int frame = 0; frame < 4; ++frame) {
        source.buttons[9] = down[frame] ? 0x80 : 0;
        ASSERT_TRUE(app->ReadInput());
        EXPECT_EQ(joystick->ButtonState(9), expected[frame]) << "frame " << frame;
        EXPECT_EQ(joystick->ButtonState(0), INPUT_UP);
    }
    EXPECT_EQ(joystick->Axis(0), 0);
    EXPECT_EQ(joystick->Axis(1), 16380);
    EXPECT_EQ(joystick->Axis(2), 65535);
    EXPECT_EQ(joystick->Pov(0), 27000u);
    // Objects the joystick lacks read as neutral.
    EXPECT_EQ(joystick->Axis(3), 0);
    EXPECT_EQ(joystick->Axis(-1), 0);
    EXPECT_EQ(joystick->Pov(1), 0u);
    EXPECT_EQ(joystick->ButtonState(10), INPUT_UP);
    EXPECT_FALSE(joystick->GetCaps(nullptr));
    DIDEVCAPS caps{};
    ASSERT_TRUE(joystick->GetCaps(&caps));
    EXPECT_EQ(caps.dwSize, 44u);
    EXPECT_EQ(caps.dwButtons, 10u);
}

TEST_F(JoystickTest, PovDirectionAndSector) {
    int index = Platform::AttachVirtualJoystick(0, 0, 1);
    ASSERT_EQ(app->CreateDI(&config), 0u);
    CJoystick* joystick = app->GetJoystick(0);
    struct CCase {
        DWORD pov;
        uint32_t direction;
        int32_t sector;
    };
    const CCase cases[] = {
        {0xFFFFFFFF, 0, -1}, {0x0000FFFF, 0, -1}, {0, 24, 0},     {4500, 25, 1},
        {9000, 17, 2},       {13500, 21, 3},      {18000, 20, 4}, {22500, 22, 5},
        {27000, 18, 6},      {31500, 26, 7},      {12000, 16, 2}, {35999, 16, 7},
    };
    for (const CCase& c : cases) {
        Platform::Joysticks()[index].povs[0] = c.pov;
        ASSERT_TRUE(app->ReadInput());
        EXPECT_EQ(joystick->PovDirection(0), c.direction) << c.pov;
        EXPECT_EQ(joystick->PovSector(0), c.sector) << c.pov;
    }
    EXPECT_EQ(POV_UP | POV_VALID, 24u);
}

TEST_F(JoystickTest, AJoystickWhoseSetUpFailsStaysEmpty) {
    Platform::AttachVirtualJoystick(2, 3, 1, "Wheel");
    int broken = Platform::AttachVirtualJoystick(2, 3, 1, "Stick");
    Platform::AttachVirtualJoystick(1, 1, 0, "Pad");
    Platform::InjectFault("IDirectInputDevice7::Acquire(Stick)", DIERR_OTHERAPPHASPRIO);
    ASSERT_EQ(app->CreateDI(&config), 0u);
    ASSERT_EQ(app->GetJoystickCount(), 3);
    Platform::Joysticks()[broken].buttons[0] = 0x80;
    Platform::Joysticks()[broken].axes[0] = 77;
    Platform::Joysticks()[0].buttons[1] = 0x80;
    ASSERT_TRUE(app->ReadInput());

    CJoystick* empty = app->GetJoystick(1);
    EXPECT_EQ(empty->GetName(nullptr), nullptr);
    EXPECT_EQ(empty->ButtonState(0), INPUT_UP);
    EXPECT_EQ(empty->Axis(0), 0);
    EXPECT_EQ(empty->Pov(0), 0u);
    EXPECT_FALSE(empty->GetCaps(nullptr));
    DIDEVCAPS caps{};
    EXPECT_FALSE(empty->GetCaps(&caps));
    EXPECT_FALSE(empty->Update());
    EXPECT_FALSE(empty->Release());
    EXPECT_FALSE(empty->Acquire());

    EXPECT_STREQ(app->GetJoystick(0)->GetName(nullptr), "Wheel");
    EXPECT_EQ(app->GetJoystick(0)->ButtonState(1), INPUT_PRESSED);
    EXPECT_STREQ(app->GetJoystick(2)->GetName(nullptr), "Pad");
    EXPECT_EQ(app->GetJoystick(3), nullptr);
}

TEST_F(JoystickTest, NoJoystickAttached) {
    ASSERT_EQ(app->CreateDI(&config), 0u);
    CJoystick* array = reinterpret_cast<CJoystick*>(1);
    int count = 5;
    EXPECT_TRUE(EnumJoysticks(app.get(), &array, &count));
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(app->GetJoystickCount(), 0);
    EXPECT_EQ(app->GetJoystick(0), nullptr);
    Platform::InjectFault("IDirectInput7::EnumDevices", E_FAIL);
    EXPECT_FALSE(EnumJoysticks(app.get(), &array, &count));
    EXPECT_EQ(array, nullptr);
}

// The caller's name buffer holds 260 characters: a longer name is cut there.
TEST_F(JoystickTest, GetNameNeverWritesPastItsBuffer) {
    Platform::AttachVirtualJoystick(1, 1, 0);
    ASSERT_EQ(app->CreateDI(&config), 0u);
    GUID instance = app->GetJoystick(0)->GetInstance();
    std::string longName(400, 'n');
    CJoystick joystick;
    ASSERT_TRUE(joystick.Init(app.get(), instance, longName.c_str()));
    char buffer[300];
    std::memset(buffer, 'Z', sizeof(buffer));
    const char* own = joystick.GetName(buffer);
    EXPECT_EQ(std::string(own), longName);
    EXPECT_EQ(std::strlen(buffer), 259u);
    for (size_t i = 260; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], 'Z') << i;
    EXPECT_FALSE(joystick.Init(app.get(), instance, "again"));  // already set up
    EXPECT_TRUE(joystick.Release());
    EXPECT_EQ(joystick.GetName(buffer), nullptr);
}

TEST_F(JoystickTest, ConstantForceCallbackNotesTheEffectAndStartsIt) {
    CWorkingFolder working("norvik_force");
    const std::filesystem::path& folder = working.folder;
    Platform::AttachVirtualJoystick(2, 2, 0);
    ASSERT_EQ(app->CreateDI(&config), 0u);
    DIEFFECTINFOA info{};
    info.dwSize = sizeof(info);
    info.dwEffType = DIEFT_CONSTANTFORCE | 0x100;
    EXPECT_EQ(EnumEffectsCallback(&info, app->GetJoystick(0)), DIENUM_CONTINUE);
    bool noted = std::filesystem::exists(folder / "f.txt");
    info.dwEffType = DIEFT_CONSTANTFORCE;
    EXPECT_EQ(EnumEffectsCallback(&info, app->GetJoystick(0)), DIENUM_CONTINUE);
    std::stringstream text;
    text << std::ifstream(folder / "f.txt").rdbuf();
    EXPECT_FALSE(noted);
    EXPECT_EQ(text.str(), "Constant force found\r\n");
    EXPECT_GE(Platform::FindTrace("effect created constant force on Virtual joystick 1"), 0);
    EXPECT_GE(Platform::FindTrace("effect started constant force iterations=10"), 0);
}

}  // namespace
