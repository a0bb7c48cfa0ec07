// Last-in-first-out lists of pixel formats and device descriptions, filled
// by the enumeration callbacks and consumed from the top.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/d3d.h"
#include "platform/ddraw.h"

// The first records live in the list itself, the rest on the heap: devices
// report a handful, and a list is made for every texture.
template <class Record, size_t INLINE_RECORDS>
class CRecordList {
public:
    CRecordList() = default;
    CRecordList(const CRecordList&) = delete;
    CRecordList& operator=(const CRecordList&) = delete;

    // Copies the record onto the top.
    void Push(const Record& record) {
        if (count < INLINE_RECORDS)
            inlineRecords[count] = record;
        else
            more.push_back(record);
        ++count;
    }
    // False when empty; otherwise copies the top record out and removes it.
    bool Pop(Record& out) {
        if (count == 0) return false;
        --count;
        if (count >= INLINE_RECORDS) {
            out = more.back();
            more.pop_back();
        } else {
            out = inlineRecords[count];
        }
        return true;
    }
    void Clear() {
        more.clear();
        count = 0;
    }
    bool IsEmpty() const { return count == 0; }

private:
    Record inlineRecords[INLINE_RECORDS];
    std::vector<Record> more;
    size_t count = 0;
};

class CPixelFormatList : public CRecordList<DDPIXELFORMAT, 16> {};
class CDeviceDescList : public CRecordList<D3DDEVICEDESC7, 4> {};
