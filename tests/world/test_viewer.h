// A viewer whose 3D device a test supplies; the device is the test's and is
// handed back before the application shuts down.
#pragma once

#include "viewer/viewerapp.h"

class CTestViewer : public CViewerApp {
public:
    ~CTestViewer() override {
        if (borrowed) d3dDevice = nullptr;
    }
    void BorrowDevice(IDirect3DDevice7* device) {
        d3dDevice = device;
        borrowed = true;
    }
    // The display's and the device's fields as the platform set them up.
    IDirectDraw7*& DirectDrawField() { return directDraw; }
    IDirect3DDevice7*& DeviceField() { return d3dDevice; }

private:
    bool borrowed = false;
};
