// Reference-counted interfaces in the COM manner: IUnknown and a base that
// implements the counting for platform objects.
#pragma once

#include "platform/win32.h"

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

inline constexpr GUID IID_IUnknown{0x4e56fa00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

namespace Platform {

// Implements AddRef and Release over a count that starts at 1; the object
// deletes itself when the count reaches 0. QueryInterface answers IUnknown
// and the interface's own identifier.
template <class Interface>
class CComObject : public Interface {
public:
    ULONG AddRef() override { return ++refCount; }
    ULONG Release() override {
        ULONG left = --refCount;
        if (left == 0) delete this;
        return left;
    }
    ULONG RefCount() const { return refCount; }

protected:
    CComObject() = default;
    virtual ~CComObject() = default;
    // Answers IID_IUnknown and `own`; anything else is E_NOINTERFACE.
    HRESULT AnswerQuery(REFIID riid, const GUID& own, void** object) {
        if (!object) return E_POINTER;
        if (riid == own || riid == IID_IUnknown) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    ULONG refCount = 1;
};

}  // namespace Platform
