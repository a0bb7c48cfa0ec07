#include "core/triangle.h"

#include <utility>

CVertex& CTriangle::operator[](uint16_t i) {
    if (i > 2) throw TRIANGLE_INDEX_ERROR;
    return vertices[i];
}

const CVertex& CTriangle::operator[](uint16_t i) const {
    if (i > 2) throw TRIANGLE_INDEX_ERROR;
    return vertices[i];
}

CTriangle CTriangle::operator+(const CVector& v) const {
    CTriangle result = *this;
    for (CVertex& corner : result.vertices) corner.SetPosition(corner.Position() + v);
    return result;
}

CTriangle CTriangle::operator*(float s) const {
    CTriangle result = *this;
    for (CVertex& corner : result.vertices) corner.SetPosition(corner.Position() * s);
    return result;
}

CTriangle CTriangle::operator/(float s) const {
    CTriangle result = *this;
    for (CVertex& corner : result.vertices) corner.SetPosition(corner.Position() / s);
    return result;
}

CTriangle Reversed(const CTriangle& t) {
    CTriangle result = t;
    std::swap(result.vertices[0], result.vertices[1]);
    return result;
}

uint16_t& CIndexTriangle::operator[](uint16_t i) {
    if (i > 2) throw TRIANGLE_INDEX_ERROR;
    return indices[i];
}

uint16_t CIndexTriangle::operator[](uint16_t i) const {
    if (i > 2) throw TRIANGLE_INDEX_ERROR;
    return indices[i];
}

CIndexTriangle Reversed(const CIndexTriangle& t) {
    return CIndexTriangle(t.indices[1], t.indices[0], t.indices[2]);
}
