// ComPtr: holds one reference to a COM interface and gives it back when it goes, so that an
// early return neither leaks a reference nor releases one twice. Plain COM only: usable by
// the filter, the tools and the tests alike.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <utility>

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference that the caller owns (an out parameter's, a creation's).
    explicit ComPtr(T* adopted) : m_p(adopted) {}
    ComPtr(const ComPtr& other) : m_p(other.m_p) {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // A reference of its own to `shared`, which the caller keeps.
    static ComPtr Retain(T* shared) {
        if (shared)
            shared->AddRef();
        return ComPtr(shared);
    }

    void Reset() {
        if (m_p)
            std::exchange(m_p, nullptr)->Release();
    }
    // The slot for an out parameter; whatever was held is released first.
    T** Put() {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    // Hands the reference to the caller (an out parameter of ours), holding nothing after.
    T* Detach() { return std::exchange(m_p, nullptr); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(std::nullptr_t) const { return m_p == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_p != nullptr; }

    // The interface `iid` of the object, or an empty pointer where it has none.
    template <typename U>
    ComPtr<U> As(REFIID iid) const {
        ComPtr<U> other;
        if (m_p)
            m_p->QueryInterface(iid, other.PutVoid());
        return other;
    }

private:
    T* m_p = nullptr;
};
