// Norvik's DirectSound declarations (primary and static secondary buffers).
// Owned by the sound layer; extended as the mixer lands.
#pragma once

#include "platform/win32.h"

struct IDirectSound;
struct IDirectSoundBuffer;
using LPDIRECTSOUND = IDirectSound*;
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;
