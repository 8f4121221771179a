#pragma once
// A COM failure as an exception: the HRESULT with what the thread's error
// information says about it (description, source, the source's CLSID and
// the interface), or the system's text for the HRESULT.
#include <windows.h>
#include <exception>
#include <string>
#include "foundation/zString.h"

class com_exception : public std::exception {
public:
    explicit com_exception(HRESULT hr);
    com_exception(const com_exception& other);
    com_exception& operator=(const com_exception& other);
    ~com_exception() override;

    HRESULT Error() const noexcept { return m_hr; }
    const GUID& InterfaceId() const noexcept { return m_interface; }
    const CLSID& SourceClassId() const noexcept { return m_clsid; }
    const zString& Description() const noexcept { return m_description; }
    const zString& Source() const noexcept { return m_source; }
    // The description in the thread's ANSI code page.
    const char* what() const noexcept override { return m_narrow.c_str(); }

private:
    HRESULT m_hr;
    GUID m_interface;
    CLSID m_clsid;
    zString m_description;
    zString m_source;
    std::string m_narrow;
};

// An owning pointer whose access throws com_exception (E_OUTOFMEMORY) when
// it holds nothing: for objects made with new (std::nothrow).
template <class T>
class ComOwner {
public:
    explicit ComOwner(T* p) : m_p(p) {}
    ComOwner(const ComOwner&) = delete;
    ComOwner& operator=(const ComOwner&) = delete;
    ~ComOwner() { delete m_p; }
    T* operator->() const {
        if (!m_p) throw com_exception(E_OUTOFMEMORY);
        return m_p;
    }

private:
    T* m_p;
};
