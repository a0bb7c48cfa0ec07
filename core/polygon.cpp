#include "core/polygon.h"

#include <algorithm>
#include <utility>

#include "core/error.h"
#include "core/triangle.h"

CPolygon::CPolygon(int32_t n) {
    Resize(n);
}

CPolygon::CPolygon(const CTriangle& triangle) {
    Resize(3);
    for (int32_t i = 0; i < 3; ++i) (*this)[i] = triangle.vertices[i].Position();
}

CPolygon::CPolygon(const CPolygon& other) {
    *this = other;
}

CPolygon& CPolygon::operator=(const CPolygon& other) {
    if (this == &other) return *this;
    std::unique_ptr<CVector[]> copy;
    if (other.vertices) {
        copy = std::make_unique<CVector[]>(other.capacity);
        std::copy(other.vertices.get(), other.vertices.get() + other.count, copy.get());
    }
    vertices = std::move(copy);
    capacity = other.capacity;
    count = other.count;
    return *this;
}

CPolygon::CPolygon(CPolygon&& other) noexcept {
    *this = std::move(other);
}

CPolygon& CPolygon::operator=(CPolygon&& other) noexcept {
    if (this == &other) return *this;
    vertices = std::move(other.vertices);
    capacity = std::exchange(other.capacity, 0);
    count = std::exchange(other.count, 0);
    return *this;
}

void CPolygon::Resize(int32_t n) {
    // A negative size is taken as an empty allocation.
    n = std::max<int32_t>(n, 0);
    auto storage = std::make_unique<CVector[]>(n);
    int32_t kept = std::min(count, n);
    if (vertices) std::copy(vertices.get(), vertices.get() + kept, storage.get());
    vertices = std::move(storage);
    capacity = n;
    count = kept;
}

void CPolygon::Add(const CVector& v) {
    if (IsFull()) Resize(capacity + 5);
    vertices[count++] = v;
}

void CPolygon::SetCount(int32_t n) {
    if (n >= 0 && n < capacity) count = n;
}

void CPolygon::Clear() {
    vertices.reset();
    capacity = 0;
    count = 0;
}

CVector& CPolygon::operator[](int32_t i) {
    if (i < 0 || i >= capacity || !vertices) throw CError("Polygon: [] operator out of bounds.");
    if (i >= count) count = i + 1;
    return vertices[i];
}

const CVector& CPolygon::operator[](int32_t i) const {
    if (i < 0 || i >= capacity || !vertices) throw CError("Polygon: [] operator out of bounds.");
    return vertices[i];
}
