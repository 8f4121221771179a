#pragma once
// A small owner of one BSTR (SysAllocString family), for the places that
// hand text to COM or keep BSTR-backed strings. Allocation failures raise
// tv::hresult_error, the way a class library would raise its COM error.
#include <windows.h>
#include <oleauto.h>
#include <exception>

namespace tv {

// A failed HRESULT raised as a C++ exception (E_OUTOFMEMORY, E_INVALIDARG).
class hresult_error : public std::exception {
public:
    explicit hresult_error(HRESULT hr) noexcept : m_hr(hr) {}
    HRESULT code() const noexcept { return m_hr; }
    const char* what() const noexcept override { return "COM error"; }

private:
    HRESULT m_hr;
};

[[noreturn]] inline void ThrowHResult(HRESULT hr) { throw hresult_error(hr); }

class bstr {
public:
    bstr() noexcept = default;

    // NULL gives a null BSTR.
    bstr(const wchar_t* text) {
        if (text) {
            m_str = ::SysAllocString(text);
            if (!m_str) ThrowHResult(E_OUTOFMEMORY);
        }
    }

    // Exactly count characters (embedded NULs kept); 0 gives a null BSTR.
    bstr(int count, const wchar_t* text) {
        if (count < 0) ThrowHResult(E_INVALIDARG);
        if (count > 0) {
            m_str = ::SysAllocStringLen(text, static_cast<UINT>(count));
            if (!m_str) ThrowHResult(E_OUTOFMEMORY);
        }
    }

    bstr(const bstr& other) : m_str(Copy(other.m_str)) {}
    bstr(bstr&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
    ~bstr() { ::SysFreeString(m_str); }

    bstr& operator=(const bstr& other) {
        if (m_str != other.m_str) {
            BSTR copy = Copy(other.m_str);
            ::SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }
    bstr& operator=(bstr&& other) noexcept {
        if (this != &other) {
            ::SysFreeString(m_str);
            m_str = other.m_str;
            other.m_str = nullptr;
        }
        return *this;
    }
    bstr& operator=(const wchar_t* text) {
        bstr tmp(text);
        return *this = static_cast<bstr&&>(tmp);
    }

    operator BSTR() const noexcept { return m_str; }
    BSTR get() const noexcept { return m_str; }
    // The text, never null ("" for a null BSTR).
    const wchar_t* c_str() const noexcept { return m_str ? m_str : L""; }
    unsigned Length() const noexcept { return ::SysStringLen(m_str); }
    bool IsEmpty() const noexcept { return Length() == 0; }

    // For calls that return a new BSTR: the old one is freed first.
    BSTR* Out() noexcept {
        Empty();
        return &m_str;
    }
    void Empty() noexcept {
        ::SysFreeString(m_str);
        m_str = nullptr;
    }
    void Attach(BSTR s) noexcept {
        if (s != m_str) ::SysFreeString(m_str);
        m_str = s;
    }
    BSTR Detach() noexcept {
        BSTR s = m_str;
        m_str = nullptr;
        return s;
    }

    // Appends count characters; the result is a new BSTR.
    HRESULT Append(const wchar_t* text, unsigned count) noexcept {
        if (count == 0) return S_OK;
        unsigned len = Length();
        if (count > 0x7FFFFFFEu - len) return E_OUTOFMEMORY;
        BSTR s = ::SysAllocStringLen(nullptr, len + count);
        if (!s) return E_OUTOFMEMORY;
        if (len) ::memcpy(s, m_str, len * sizeof(wchar_t));
        ::memcpy(s + len, text, count * sizeof(wchar_t));
        s[len + count] = 0;
        ::SysFreeString(m_str);
        m_str = s;
        return S_OK;
    }
    HRESULT Append(const wchar_t* text) noexcept {
        return text ? Append(text, static_cast<unsigned>(::wcslen(text))) : S_OK;
    }

    // A copy of the same byte length and contents; null stays null.
    static BSTR Copy(BSTR s) {
        if (!s) return nullptr;
        BSTR c = ::SysAllocStringByteLen(reinterpret_cast<const char*>(s), ::SysStringByteLen(s));
        if (!c) ThrowHResult(E_OUTOFMEMORY);
        return c;
    }

    BSTR m_str = nullptr;
};

} // namespace tv
