// Placeholder for the Direct3D device layer until it lands.
#include "framework/application.h"

uint32_t CApplication::CreateD3D(const AppConfig* cfg) {
    if (!cfg) throw CError("CreateD3D: Not enough information to initalize.");
    throw CError("CreateD3D: Can not create Direct3D without DirectDraw.");
}

uint32_t CApplication::EnumerateDevices(const AppConfig*, CDeviceDescList&) {
    return 0;
}
uint32_t CApplication::CreateZBuffer(const DDPIXELFORMAT*) {
    return 2;
}
uint32_t CApplication::SetupViewport() {
    return 0x2000;
}
uint32_t CApplication::SetupProjection(const AppConfig*) {
    return 2;
}

bool CApplication::AcceptDevice(const D3DDEVICEDESC7* desc) {
    return desc != nullptr;
}

DDPIXELFORMAT CApplication::ChooseZBufferFormat(CPixelFormatList&) {
    return DDPIXELFORMAT{};
}

D3DDEVICEDESC7 CApplication::ChooseDevice(CDeviceDescList&) {
    return D3DDEVICEDESC7{};
}
