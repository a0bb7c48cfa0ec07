// Last-in-first-out lists of pixel formats and device descriptions, filled
// by the enumeration callbacks and consumed from the top.
#pragma once

#include <memory>

#include "platform/d3d.h"
#include "platform/ddraw.h"

template <class Record>
class CRecordList {
public:
    CRecordList() = default;
    ~CRecordList() { Clear(); }
    CRecordList(const CRecordList&) = delete;
    CRecordList& operator=(const CRecordList&) = delete;

    // Copies the record onto the top.
    void Push(const Record& record) {
        auto node = std::make_unique<CNode>();
        node->record = record;
        node->next = std::move(top);
        top = std::move(node);
    }
    // False when empty; otherwise copies the top record out and removes it.
    bool Pop(Record& out) {
        if (!top) return false;
        out = top->record;
        top = std::move(top->next);
        return true;
    }
    // Iterative, so that long lists do not recurse through the node chain.
    void Clear() {
        while (top) top = std::move(top->next);
    }
    bool IsEmpty() const { return !top; }

private:
    struct CNode {
        Record record;
        std::unique_ptr<CNode> next;
    };
    std::unique_ptr<CNode> top;
};

class CPixelFormatList : public CRecordList<DDPIXELFORMAT> {};
class CDeviceDescList : public CRecordList<D3DDEVICEDESC7> {};
