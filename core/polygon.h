// A growable, owned list of positions around a convex polygon.
#pragma once

#include <cstdint>
#include <memory>

#include "core/vector.h"

class CTriangle;

class CPolygon {
public:
    CPolygon() = default;
    // Room for n vertices, none in use.
    explicit CPolygon(int32_t n);
    // The positions of the triangle's corners 0, 1, 2.
    explicit CPolygon(const CTriangle& triangle);
    CPolygon(const CPolygon& other);
    CPolygon& operator=(const CPolygon& other);
    CPolygon(CPolygon&& other) noexcept;
    CPolygon& operator=(CPolygon&& other) noexcept;
    ~CPolygon() = default;

    // New storage of n slots keeping the first min(count, n) vertices.
    void Resize(int32_t n);
    // Appends v, growing the storage by 5 slots when it is full.
    void Add(const CVector& v);
    bool IsFull() const { return count >= capacity || !vertices; }
    bool IsValid() const { return count > 2; }
    int32_t Count() const { return count; }
    int32_t Capacity() const { return capacity; }
    // Takes n only when 0 <= n < capacity.
    void SetCount(int32_t n);
    void Clear();

    // Slot i; writing beyond the count extends it to i + 1. Throws CError
    // when i is outside the storage.
    CVector& operator[](int32_t i);
    const CVector& operator[](int32_t i) const;

private:
    std::unique_ptr<CVector[]> vertices;  // null when there is no storage
    int32_t capacity = 0;
    int32_t count = 0;
};
