// The keyboard and mouse as a desktop user drives them: SDL events pushed
// into the SDL2 backend (on SDL's dummy video driver), read through the
// input layer's snapshots.
#include <SDL.h>

#include <cstdlib>

#include "tests/framework/input_fixture.h"

namespace {

class HostInputTest : public CInputAppTest {
protected:
    void SetUp() override {
        CInputAppTest::SetUp();
        app.reset();
        Platform::ResetForTest();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(Platform::UseSdlBackend(false));
        app = std::make_unique<CInputApp>();
        ASSERT_EQ(app->CreateMainWindow(&config), 0);
        ASSERT_EQ(app->CreateDI(&config), 0u);
        Pump();
        ASSERT_TRUE(app->ReadInput());
    }
    void TearDown() override {
        CInputAppTest::TearDown();
        unsetenv("SDL_VIDEODRIVER");
    }

    // Moves the pushed events into the input state, as the message pump does.
    static void Pump() {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
    static void Key(SDL_Scancode code, bool down, Uint16 mod = KMOD_NONE) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = code;
        event.key.keysym.mod = mod;
        SDL_PushEvent(&event);
    }
    static void Button(Uint8 button, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = button;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&event);
    }
    static void Motion(int dx, int dy) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.xrel = dx;
        event.motion.yrel = dy;
        SDL_PushEvent(&event);
    }
    static void Focus(bool gained) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
        SDL_PushEvent(&event);
    }
};

// A key or a button pressed and released between two frames reads as
// pressed at the next frame and as released at the one after.
TEST_F(HostInputTest, ATapBetweenTwoReadsReadsAsPressedOnce) {
    Key(SDL_SCANCODE_TAB, true);
    Key(SDL_SCANCODE_TAB, false);
    Button(SDL_BUTTON_RIGHT, true);
    Button(SDL_BUTTON_RIGHT, false);
    Pump();
    const InputState expected[] = {INPUT_PRESSED, INPUT_RELEASED, INPUT_UP};
    for (InputState state : expected) {
        ASSERT_TRUE(app->ReadInput());
        EXPECT_EQ(app->KeyState(DIK_TAB), state);
        EXPECT_EQ(app->MouseButtonState(1), state);
    }

    // A key held across reads is pressed, then held, as before.
    Key(SDL_SCANCODE_W, true);
    Pump();
    ASSERT_TRUE(app->ReadInput());
    EXPECT_EQ(app->KeyState(DIK_W), INPUT_PRESSED);
    ASSERT_TRUE(app->ReadInput());
    EXPECT_EQ(app->KeyState(DIK_W), INPUT_HELD);
}

// Hold W and the left button, give another window the focus and let go
// there: nothing stays held, and the pointer is free.
TEST_F(HostInputTest, LosingTheFocusReleasesEveryKeyAndButton) {
    Key(SDL_SCANCODE_W, true);
    Button(SDL_BUTTON_LEFT, true);
    Pump();
    ASSERT_TRUE(app->ReadInput());
    ASSERT_EQ(app->KeyState(DIK_W), INPUT_PRESSED);
    ASSERT_TRUE(Platform::MouseCaptured());

    Focus(false);
    Pump();
    EXPECT_FALSE(Platform::MouseCaptured());
    for (int frame = 0; frame < 3; ++frame) {
        app->ReadInput();
        EXPECT_NE(app->KeyState(DIK_W), INPUT_HELD);
        EXPECT_NE(app->MouseButtonState(0), INPUT_HELD);
    }

    Focus(true);
    Pump();
    EXPECT_TRUE(app->ReadInput());
    EXPECT_EQ(app->KeyState(DIK_W), INPUT_UP);
    EXPECT_EQ(app->MouseButtonState(0), INPUT_UP);
    EXPECT_TRUE(Platform::MouseCaptured());
}

// The pointer is captured only while the mouse is used exclusively; shared
// use (the browser) leaves it free and still reports its motion.
TEST_F(HostInputTest, SharedUseLeavesThePointerFree) {
    EXPECT_TRUE(Platform::MouseCaptured());
    ASSERT_TRUE(app->SetMouseCapture(false));
    EXPECT_FALSE(Platform::MouseCaptured());
    Motion(7, 0);
    Pump();
    ASSERT_TRUE(app->ReadInput());
    EXPECT_EQ(app->GetMouseState().lX, 7);
    ASSERT_TRUE(app->SetMouseCapture(true));
    EXPECT_TRUE(Platform::MouseCaptured());
}

// The desktop's release keys give the pointer back; while it is free an
// exclusive mouse does not turn anything, and a click in the window takes
// the pointer again.
TEST_F(HostInputTest, ReleaseKeysGiveThePointerBackUntilAClick) {
    struct Case {
        const char* name;
        SDL_Scancode code;
        Uint16 mod;
    };
    const Case cases[] = {
        {"Alt+Tab", SDL_SCANCODE_TAB, KMOD_LALT},
        {"Ctrl+Alt", SDL_SCANCODE_LALT, KMOD_LCTRL},
        {"Alt+Ctrl", SDL_SCANCODE_RCTRL, KMOD_RALT},
        {"system key", SDL_SCANCODE_LGUI, KMOD_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Platform::MouseCaptured());
        Key(c.code, true, c.mod);
        Key(c.code, false, c.mod);
        Motion(30, 4);
        Pump();
        EXPECT_FALSE(Platform::MouseCaptured());
        ASSERT_TRUE(app->ReadInput());
        EXPECT_EQ(app->GetMouseState().lX, 0);
        EXPECT_EQ(app->GetMouseState().lY, 0);

        Button(SDL_BUTTON_LEFT, true);
        Button(SDL_BUTTON_LEFT, false);
        Pump();
        EXPECT_TRUE(Platform::MouseCaptured());
        // SDL drops the motion queued while the capture changes.
        Motion(5, 0);
        Pump();
        ASSERT_TRUE(app->ReadInput());
        EXPECT_EQ(app->GetMouseState().lX, 5);
    }

    // Tab alone, Ctrl alone and Alt alone keep the pointer.
    Key(SDL_SCANCODE_TAB, true);
    Key(SDL_SCANCODE_LCTRL, true);
    Key(SDL_SCANCODE_LCTRL, false);
    Key(SDL_SCANCODE_LALT, true);
    Pump();
    EXPECT_TRUE(Platform::MouseCaptured());
}

}  // namespace
