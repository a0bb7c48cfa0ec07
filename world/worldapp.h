// The application a world is drawn through: the framework's device and
// texture stages, and the map texture table of whoever loaded the map. The
// world's draw calls take it, so the world never names the application above.
#pragma once

#include <cstdint>

#include "framework/application.h"

class CWorldApp : public CApplication {
public:
    // Binds the map's texture number index to stage 0; an index outside the
    // table does nothing.
    virtual void SetMapTexture(int32_t index) = 0;
};
