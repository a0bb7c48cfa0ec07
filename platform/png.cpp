// PNG output through libpng.
#include "platform/png.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/pixelformat.h"

namespace Platform {

std::vector<uint32_t> FrameToRgb(const CFrame& frame) {
    std::vector<uint32_t> rgb;
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0) return rgb;
    if (frame.bitsPerPixel != 16 && frame.bitsPerPixel != 32) return rgb;
    int bytes = frame.bitsPerPixel / 8;
    if (frame.pitch < frame.width * bytes) return rgb;
    CPixelLayout layout = CPixelLayout::From(MakeRgbFormat(
        static_cast<DWORD>(frame.bitsPerPixel), frame.redMask, frame.greenMask, frame.blueMask));
    rgb.resize(static_cast<size_t>(frame.width) * frame.height);
    const auto* base = static_cast<const uint8_t*>(frame.pixels);
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* row = base + static_cast<size_t>(y) * frame.pitch;
        for (int x = 0; x < frame.width; ++x)
            rgb[static_cast<size_t>(y) * frame.width + x] =
                layout.ToRgbFull(layout.Read(row + x * bytes));
    }
    return rgb;
}

namespace {

// Encodes the pixels into an open file; false on any write error.
bool EncodePng(FILE* file, const CFrame& frame, const std::vector<uint32_t>& rgb) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    std::vector<png_byte> row(static_cast<size_t>(frame.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
                 static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            uint32_t p = rgb[static_cast<size_t>(y) * frame.width + x];
            row[x * 3] = static_cast<png_byte>(p >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const std::string& hostPath, const CFrame& frame) {
    std::vector<uint32_t> rgb = FrameToRgb(frame);
    if (rgb.empty()) return false;
    // Only a regular file is replaced; a folder, pipe or device is left alone.
    struct stat st;
    if (::stat(hostPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    // The picture goes to a new file beside the target, which it replaces
    // only once complete: a failed write leaves the target as it was.
    std::string temporary = hostPath + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    bool written = EncodePng(file, frame, rgb);
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(temporary.c_str(), hostPath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace Platform

namespace Platform {

bool ReadPng(const std::string& hostPath, int* width, int* height, std::vector<uint32_t>* rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, hostPath.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        return false;
    }
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    rgb->resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < rgb->size(); ++i)
        (*rgb)[i] = (static_cast<uint32_t>(bytes[i * 3]) << 16) |
                    (static_cast<uint32_t>(bytes[i * 3 + 1]) << 8) | bytes[i * 3 + 2];
    return true;
}

}  // namespace Platform
