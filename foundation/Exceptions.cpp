/*
 * Carries a Win32 error code as an exception whose system message is fetched only when first asked
 * for. Copies share one reference-counted block holding the wide and narrow texts, so whichever
 * copy formats a text first serves the others. Returned text pointers stay valid only while some
 * copy still holds that block.
 */
#include "foundation/Exceptions.h"

#include <new>

namespace tv {

// The code is read first: the shared block's allocation may change it.
win32_exception::win32_exception() : m_code(GetLastError()), m_shared(nullptr) {
    DWORD code = m_code;
    m_shared = new Shared{1, nullptr, nullptr, 0};
    // Puts the code back so that code reading GetLastError after construction still finds it.
    SetLastError(code);
}

win32_exception::win32_exception(DWORD code) : m_code(code), m_shared(new Shared{1, nullptr, nullptr, 0}) {}

// Copying only raises the count and allocates nothing, which is what lets it be noexcept.
win32_exception::win32_exception(const win32_exception& other) noexcept
    : std::exception(other), m_code(other.m_code), m_shared(other.m_shared) {
    InterlockedIncrement(&m_shared->count);
}

win32_exception& win32_exception::operator=(const win32_exception& other) noexcept {
    if (m_shared != other.m_shared) {
        // The new block is counted before the old one is released; copies already sharing a block
        // skip both steps.
        InterlockedIncrement(&other.m_shared->count);
        Release();
        m_shared = other.m_shared;
    }
    m_code = other.m_code;
    return *this;
}

win32_exception::~win32_exception() { Release(); }

void win32_exception::Release() noexcept {
    if (InterlockedDecrement(&m_shared->count) == 0) {
        // Each text goes back to its own allocator: FormatMessageW's buffer to LocalFree, the
        // narrow copy to delete[].
        if (m_shared->message) LocalFree(m_shared->message);
        delete[] m_shared->narrow;
        delete m_shared;
    }
    m_shared = nullptr;
}

const wchar_t* win32_exception::Message() const noexcept {
    if (m_code != 0 && !m_shared->formatted) {
        DWORD saved = GetLastError();
        wchar_t* text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, m_code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        // Two copies on two threads may format at once: one text wins.
        if (text && InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&m_shared->message), text,
                                                      nullptr) != nullptr)
            LocalFree(text);
        // Set after the message is stored, so a thread that sees the flag also finds the text. It
        // is set on failure too: a code without a system message is not looked up again.
        InterlockedExchange(&m_shared->formatted, 1);
        SetLastError(saved);
    }
    wchar_t* message = m_shared->message;
    return message ? message : L"";
}

const char* win32_exception::what() const noexcept {
    const wchar_t* message = Message();
    if (!*message) return "";
    if (!m_shared->narrow) {
        DWORD saved = GetLastError();
        // Length -1 makes the count include the terminator: "abc" needs 4 bytes in a single-byte
        // code page.
        int n = WideCharToMultiByte(CP_ACP, 0, message, -1, nullptr, 0, nullptr, nullptr);
        char* narrow = n > 0 ? new (std::nothrow) char[n] : nullptr;
        if (narrow && WideCharToMultiByte(CP_ACP, 0, message, -1, narrow, n, nullptr, nullptr) <= 0) narrow[0] = 0;
        if (narrow && InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&m_shared->narrow), narrow,
                                                        nullptr) != nullptr)
            delete[] narrow;
        SetLastError(saved);
    }
    // Still null when allocation or sizing failed; that call answers "" and a later one tries
    // again.
    char* narrow = m_shared->narrow;
    return narrow ? narrow : "";
}

} // namespace tv
