// What the SDL2 backend needs to know about its X11 window beyond what SDL
// tells it: whether it was destroyed from outside, and whether a window
// manager runs. Everything answers "no" on other video drivers.
#pragma once

namespace Platform {

// Starts watching the window (an SDL_Window*): X errors about it no longer
// end the program, and its destruction by another client is noticed. Called
// again when SDL has made the window anew (a renderer of another kind).
void WatchX11Window(void* sdlWindow);
void StopWatchingX11Window();
// Looks at one SDL event (a const SDL_Event*) for the window's destruction.
void NoteX11Event(const void* sdlEvent);
// The watched window was destroyed by another client, as far as its events
// and errors have told.
bool X11WindowLost();
// The same after a round trip to the server, so that a destruction that
// happened just before is known: called before drawing on the window, where
// OpenGL would fail on a window that is gone.
bool X11WindowLostBySync();
// A window manager runs on the window's screen (it sets the root window's
// _NET_SUPPORTING_WM_CHECK).
bool X11HasWindowManager(void* sdlWindow);

}  // namespace Platform
