// Writes presented frames as PNG files (tests, screenshots, automation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace Platform {

// Writes the frame as an 8-bit RGB PNG at a host path; false when the
// frame's format is not 16 or 32-bit RGB or the file cannot be written.
bool WritePng(const std::string& hostPath, const CFrame& frame);

// The frame as 0x00RRGGBB pixels (narrow channels widened to full range), row after row (width *
// height of them); empty for a format WritePng refuses.
std::vector<uint32_t> FrameToRgb(const CFrame& frame);

}  // namespace Platform

namespace Platform {
// Reads an 8-bit RGB or RGBA PNG into 0x00RRGGBB pixels; false when the
// file is missing or not such a PNG.
bool ReadPng(const std::string& hostPath, int* width, int* height, std::vector<uint32_t>* rgb);
}  // namespace Platform
