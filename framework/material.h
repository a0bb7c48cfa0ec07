// The parts of the scene library's materials and lights that reach the
// device: a material's four colours and power, a light's record.
#pragma once

#include "platform/d3d.h"

class CMaterial {
public:
    float diffuse[4] = {1, 1, 1, 1};  // red, green, blue, alpha
    float ambient[4] = {0, 0, 0, 1};
    float specular[4] = {0, 0, 0, 1};
    float emissive[4] = {0, 0, 0, 1};
    float power = 1.0f;

    D3DMATERIAL7 ToD3D() const {
        D3DMATERIAL7 m{};
        m.diffuse = Colour(diffuse);
        m.ambient = Colour(ambient);
        m.specular = Colour(specular);
        m.emissive = Colour(emissive);
        m.power = power;
        return m;
    }
    void FromD3D(const D3DMATERIAL7& m) {
        Store(m.diffuse, diffuse);
        Store(m.ambient, ambient);
        Store(m.specular, specular);
        Store(m.emissive, emissive);
        power = m.power;
    }

private:
    static D3DCOLORVALUE Colour(const float c[4]) { return D3DCOLORVALUE{c[0], c[1], c[2], c[3]}; }
    static void Store(const D3DCOLORVALUE& v, float c[4]) {
        c[0] = v.r;
        c[1] = v.g;
        c[2] = v.b;
        c[3] = v.a;
    }
};

class CLight {
public:
    D3DLIGHT7 record{};
};
