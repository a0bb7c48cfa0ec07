// Scripted runs: input from a script file instead of the devices, on the
// virtual clock, with screenshots of presented frames (NORVIK_SCRIPT).
//
// A script is one command a line; '#' starts a comment:
//   frametime MS            the clock advances MS milliseconds per frame (20)
//   frames N                N frames are presented with the input as it stands
//   key down|up NAME        NAME is a key code without its DIK_ prefix
//   tap NAME                down for one frame, then up for one frame
//   mouse DX DY             relative motion read in the next frame
//   button N down|up        mouse button 0 ... 3
//   joystick AXES BUTTONS POVS   attaches a virtual joystick (before any frame)
//   axis I VALUE, jbutton I down|up, pov I VALUE|centre   on the last joystick
//   shot FILE               the next presented frame as a PNG (relative to
//                           the script's folder unless absolute)
// The script advances with every presented frame; when it ends the main
// window is closed as the system would close it.
#pragma once

#include <string>

namespace Platform {

// Loads and starts a script. False with a message naming the file and line
// when the script cannot be read or holds a malformed line; nothing of a
// refused script runs.
bool StartAutomation(const std::string& scriptPath, std::string* error);
bool AutomationActive();
// The script has run to its end.
bool AutomationFinished();
// Ends a script and its hold on the input devices (tests).
void StopAutomation();
// Screenshots that could not be written since the last script started.
int FailedShotCount();

}  // namespace Platform
