// The keyboard and mouse layer through the platform: set-up and its
// messages, the four key and button states, the tracked cursor and reads
// that fail.
#include <cstdint>
#include <string>

#include "tests/framework/input_fixture.h"

namespace {

using KeyboardMouseTest = CInputAppTest;

TEST_F(KeyboardMouseTest, KeysAndButtonsReportTheirFourStates) {
    ASSERT_EQ(app->CreateDI(&config), 0u);
    struct CStep {
        bool down;
        InputState expected;
    };
    const CStep steps[] = {{true, INPUT_PRESSED},
                           {true, INPUT_HELD},
                           {false, INPUT_RELEASED},
                           {false, INPUT_UP},
                           {true, INPUT_PRESSED}};
    int frame = 0;
    for (const CStep& step : steps) {
        Platform::SetKey(DIK_W, step.down);
        Platform::SetMouseButton(2, step.down);
        ASSERT_TRUE(app->ReadInput());
        EXPECT_EQ(app->KeyState(DIK_W), step.expected) << "frame " << frame;
        EXPECT_EQ(app->MouseButtonState(2), step.expected) << "frame " << frame;
        EXPECT_EQ(app->KeyState(DIK_S), INPUT_UP);
        ++frame;
    }
    EXPECT_EQ(app->KeyState(256), INPUT_UP);
    EXPECT_EQ(app->MouseButtonState(4), INPUT_UP);
}

TEST_F(KeyboardMouseTest, KeyHeldSinceStartUpReadsHeldInTheFirstFrame) {
    Platform::SetKey(DIK_RETURN, true);
    ASSERT_EQ(app->CreateDI(&config), 0u);
    ASSERT_TRUE(app->ReadInput());
    EXPECT_EQ(app->KeyState(DIK_RETURN), INPUT_HELD);
    EXPECT_EQ(app->GetKeyStates()[DIK_RETURN], 0x80);
}

// x = x + frame time x movement x speed, truncated toward zero, then
// clamped to the screen with its right and bottom edges included.
TEST_F(KeyboardMouseTest, CursorDropsItsFractionAndStaysOnTheScreen) {
    ASSERT_EQ(app->CreateDI(&config), 0u);
    EXPECT_TRUE(app->IsCursorTracking());
    EXPECT_EQ(app->GetCursorPosition().x, 512);
    EXPECT_EQ(app->GetCursorSpeed(), 25.0f);
    app->SetScreen(RECT{0, 0, 1024, 768});
    app->SetFrameTime(0.02);
    struct CCase {
        const char* what;
        POINT start;
        LONG dx, dy;
        POINT expected;
    };
    const CCase cases[] = {
        {"half a pixel right is lost", {512, 384}, 1, 0, {512, 384}},
        {"two units make one pixel", {512, 384}, 2, 2, {513, 385}},
        {"half a pixel left truncates the sum", {512, 384}, -1, 0, {511, 384}},
        {"left past 0", {5, 384}, -1000, 0, {0, 384}},
        {"right stops at the width itself", {1020, 384}, 1000, 0, {1024, 384}},
        {"down stops at the height itself", {512, 760}, 0, 1000, {512, 768}},
        {"up past 0", {512, 3}, 0, -1000, {512, 0}},
        {"the largest motion right", {512, 384}, INT32_MAX, 0, {1024, 384}},
        {"the largest motion up", {512, 384}, 0, INT32_MIN, {512, 0}},
    };
    for (const CCase& c : cases) {
        app->SetCursor(c.start);
        Platform::AddMouseMotion(c.dx, c.dy);
        ASSERT_TRUE(app->ReadInput()) << c.what;
        EXPECT_EQ(app->GetCursorPosition().x, c.expected.x) << c.what;
        EXPECT_EQ(app->GetCursorPosition().y, c.expected.y) << c.what;
    }
    POINT* none = nullptr;
    app->ClampToScreen(none);
}

TEST_F(KeyboardMouseTest, AMouseThatCannotBeReadKeepsTheCursorAndReadsAtRest) {
    ASSERT_EQ(app->CreateDI(&config), 0u);
    app->SetFrameTime(0.04);
    Platform::AddMouseMotion(10, 0);
    Platform::SetMouseButton(0, true);
    ASSERT_TRUE(app->ReadInput());
    EXPECT_EQ(app->GetCursorPosition().x, 522);

    // Read, re-acquire, read again: both fail. The button no longer reads
    // as held, the cursor stays.
    Platform::InjectFault("IDirectInputDevice7::GetDeviceState(Mouse)", DIERR_INPUTLOST, 2);
    Platform::AddMouseMotion(50, 0);
    EXPECT_FALSE(app->ReadInput());
    EXPECT_EQ(app->GetCursorPosition().x, 522);
    EXPECT_EQ(app->GetMouseState().lX, 0);
    EXPECT_EQ(app->MouseButtonState(0), INPUT_RELEASED);

    // One failure is mended by the re-acquire; the motion waited, and the
    // button still down reads as pressed anew.
    Platform::InjectFault("IDirectInputDevice7::GetDeviceState(Mouse)", DIERR_INPUTLOST, 1);
    EXPECT_TRUE(app->ReadInput());
    EXPECT_EQ(app->GetMouseState().lX, 50);
    EXPECT_EQ(app->GetCursorPosition().x, 572);
    EXPECT_EQ(app->MouseButtonState(0), INPUT_PRESSED);
}

TEST_F(KeyboardMouseTest, AnUnacquiredDeviceIsAcquiredAgainByTheNextRead) {
    ASSERT_EQ(app->CreateDI(&config), 0u);
    EXPECT_FALSE(app->AcquireDevice(nullptr));
    EXPECT_FALSE(app->UnacquireDevice(nullptr));
    EXPECT_TRUE(app->UnacquireDevice(app->Keyboard()));
    Platform::SetKey(DIK_TAB, true);
    EXPECT_TRUE(app->ReadInput());
    EXPECT_EQ(app->KeyState(DIK_TAB), INPUT_PRESSED);
    EXPECT_TRUE(app->AcquireDevice(app->Mouse()));
}

// Another window takes the focus: reads fail and every key reads as
// released, so nothing walks on unseen; with the focus back the next read
// acquires again. Joysticks do
// not re-acquire and keep failing.
TEST_F(KeyboardMouseTest, LosingTheFocusAndGettingItBack) {
    Platform::AttachVirtualJoystick(1, 1, 0);
    ASSERT_EQ(app->CreateDI(&config), 0u);
    Platform::SetKey(DIK_W, true);
    ASSERT_TRUE(app->ReadInput());
    ASSERT_EQ(app->KeyState(DIK_W), INPUT_PRESSED);
    CJoystick* joystick = app->GetJoystick(0);
    ASSERT_TRUE(joystick->Update());

    Platform::SetHostFocus(false);
    EXPECT_FALSE(app->ReadInput());
    EXPECT_EQ(app->KeyState(DIK_W), INPUT_RELEASED);
    EXPECT_FALSE(joystick->Update());

    // W was let go in the other window: its release never arrives.
    Platform::SetHostFocus(true);
    EXPECT_TRUE(app->ReadInput());
    EXPECT_EQ(app->KeyState(DIK_W), INPUT_UP);
    EXPECT_FALSE(joystick->Update());
    EXPECT_FALSE(joystick->Acquire());  // succeeded: reports false
    EXPECT_TRUE(joystick->Update());
}

TEST_F(KeyboardMouseTest, RecordsWithoutDevices) {
    EXPECT_EQ(app->CreateDI(nullptr), 0u);
    EXPECT_EQ(app->GetDirectInput(), nullptr);

    Platform::AttachVirtualJoystick(2, 2, 0);
    config.useKeyboard = 0;
    config.useMouse = 0;
    EXPECT_EQ(app->CreateDI(&config), 2u);
    EXPECT_NE(app->GetDirectInput(), nullptr);
    EXPECT_EQ(app->GetJoystickCount(), 0);
    EXPECT_FALSE(app->IsCursorTracking());
    EXPECT_TRUE(app->ReadInput());
}

TEST_F(KeyboardMouseTest, DevicesBeforeDirectInputAreRefused) {
    EXPECT_EQ(Raised([&] { app->InitMouse(); }),
              "InitMouse: Can not initalize a mouse before initalizing DirectInput.");
    EXPECT_EQ(Raised([&] { app->InitKeyboard(); }),
              "InitKeyboard: Can not initalize the keyboard before initalizing DirectInput.");
}

TEST_F(KeyboardMouseTest, EachFailingStepRaisesItsMessage) {
    struct CCase {
        const char* fault;
        bool keyboard;
        const char* message;
    };
    const CCase cases[] = {
        {"DirectInputCreateEx", true, "CreateDI: Failed to create DirectInput."},
        {"IDirectInput7::CreateDeviceEx", true, "InitKeyboard: Keyboard failed to initalize."},
        {"IDirectInputDevice7::SetDataFormat(Keyboard)", true,
         "InitKeyboard: Failed to set data format."},
        {"IDirectInputDevice7::SetCooperativeLevel(Keyboard)", true,
         "InitKeyboard: Failed to set cooperative level."},
        {"IDirectInputDevice7::Acquire(Keyboard)", true,
         "InitKeyboard: Failed to aquire keyboard."},
        {"IDirectInput7::CreateDeviceEx", false, "InitMouse: Mouse failed to initalize."},
        {"IDirectInputDevice7::SetDataFormat(Mouse)", true,
         "InitMouse: Failed to set data format."},
        {"IDirectInputDevice7::SetCooperativeLevel(Mouse)", true,
         "InitMouse: Failed to set cooperative level."},
        {"IDirectInputDevice7::Acquire(Mouse)", true, "InitMouse: Failed to aquire mouse."},
        {"IDirectInputDevice7::GetDeviceState(Mouse)", true,
         "CreateDI: Failed to get mouse status."},
        {"IDirectInputDevice7::GetDeviceState(Keyboard)", true,
         "CreateDI: Failed to get keyboard status."},
    };
    for (const CCase& c : cases) {
        config.useKeyboard = c.keyboard;
        NewApp();
        Platform::InjectFault(c.fault, E_FAIL);
        EXPECT_EQ(Raised([&] { app->CreateDI(&config); }), c.message) << c.fault;
    }
}

TEST_F(KeyboardMouseTest, ReleasingTheLayerTwiceIsSafe) {
    Platform::AttachVirtualJoystick(1, 1, 0);
    ASSERT_EQ(app->CreateDI(&config), 0u);
    ASSERT_EQ(app->GetJoystickCount(), 1);
    ReleaseInputLayer(*app);
    EXPECT_EQ(app->GetDirectInput(), nullptr);
    EXPECT_EQ(app->Mouse(), nullptr);
    EXPECT_EQ(app->Keyboard(), nullptr);
    EXPECT_EQ(app->GetJoystickCount(), 0);
    EXPECT_EQ(app->GetJoystick(0), nullptr);
    ReleaseInputLayer(*app);
    // The ready flags stay set; reads skip the missing devices.
    EXPECT_TRUE(app->ReadInput());
}

}  // namespace
