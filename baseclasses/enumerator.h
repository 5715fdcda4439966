// What the pin and media-type enumerators share: a position in a list that its owner (a
// filter, a pin) numbers, and a version of that list read when the enumerator was made or
// reset; once the owner's version moves, every call but Reset says VFW_E_ENUM_OUT_OF_SYNC.
// Derived supplies Next, `static LONG VersionOf(Owner&)` and `bool HasItems(int from, ULONG
// count) const` (whether `count` items follow position `from`), and a constructor
// (Owner*, const Derived* copyFrom) that passes both on.
#pragma once

#include <new>

#include <windows.h>
#include <vfwmsgs.h>

#include "com_ptr.h"
#include "critsec.h"
#include "unknown.h"

template <class Derived, class Interface, class Owner, class OwnerInterface>
class CEnumPositions : public CUnknown, public Interface {
public:
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        CAutoLock lock(&m_Lock);
        if (OutOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        // Fewer left than asked: nothing is skipped.
        if (!static_cast<const Derived*>(this)->HasItems(m_Position, count))
            return S_FALSE;
        m_Position += static_cast<int>(count);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Reset() override {
        CAutoLock lock(&m_Lock);
        m_Version = Derived::VersionOf(*m_pOwner);
        m_Position = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(Interface** ppEnum) override {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        CAutoLock lock(&m_Lock);
        if (OutOfSync())
            return VFW_E_ENUM_OUT_OF_SYNC;
        auto* clone = new (std::nothrow) Derived(m_pOwner, static_cast<const Derived*>(this));
        if (!clone)
            return E_OUTOFMEMORY;
        return GetInterface(static_cast<Interface*>(clone), reinterpret_cast<void**>(ppEnum));
    }

protected:
    // Holds a reference on the owner for the enumerator's life.
    CEnumPositions(LPCWSTR name, Owner* owner, const Derived* copyFrom)
        : CUnknown(name, nullptr),
          m_pOwner(owner),
          m_owner(ComPtr<OwnerInterface>::Retain(static_cast<OwnerInterface*>(owner))),
          m_Position(copyFrom ? copyFrom->m_Position : 0),
          m_Version(copyFrom ? copyFrom->m_Version : Derived::VersionOf(*owner)) {}

    BOOL OutOfSync() const { return m_Version != Derived::VersionOf(*m_pOwner); }

    Owner* const m_pOwner;
    const ComPtr<OwnerInterface> m_owner;  // the reference that m_pOwner is used through
    CCritSec m_Lock;                       // guards the position and the version
    int m_Position;

private:
    LONG m_Version;
};
