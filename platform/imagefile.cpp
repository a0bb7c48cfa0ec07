#include "platform/imagefile.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

namespace Platform {

bool ReadImageFile(const std::string& hostPath, int& width, int& height,
                   std::vector<uint32_t>& pixels, std::string& error, int maxSide) {
    SDL_Surface* loaded = IMG_Load(hostPath.c_str());
    if (!loaded) {
        error = IMG_GetError();
        if (error.empty()) error = "not an image this reader knows";
        return false;
    }
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!rgb) {
        error = SDL_GetError();
        return false;
    }
    bool ok = rgb->w > 0 && rgb->h > 0 && rgb->w <= maxSide && rgb->h <= maxSide;
    if (!ok) {
        error = "its size " + std::to_string(rgb->w) + " x " + std::to_string(rgb->h) +
                " is outside 1 to " + std::to_string(maxSide);
    } else if (SDL_LockSurface(rgb) == 0) {
        width = rgb->w;
        height = rgb->h;
        pixels.assign(static_cast<size_t>(width) * height, 0);
        for (int y = 0; y < height; ++y) {
            const auto* row = static_cast<const uint8_t*>(rgb->pixels) +
                              static_cast<size_t>(y) * static_cast<size_t>(rgb->pitch);
            std::memcpy(&pixels[static_cast<size_t>(y) * width], row,
                        static_cast<size_t>(width) * 4);
        }
        for (uint32_t& p : pixels) p &= 0x00FFFFFFu;
        SDL_UnlockSurface(rgb);
    } else {
        ok = false;
        error = SDL_GetError();
    }
    SDL_FreeSurface(rgb);
    return ok;
}

}  // namespace Platform
