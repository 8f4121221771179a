#pragma once
// The foundation library's exceptions: a Win32 error code taken at
// construction, and the system's message text for it, fetched only when
// somebody asks. Copies (the run time makes them while an exception travels)
// share one counted block that holds the text, so whichever copy formats it,
// it is formatted once and freed once.
//
// CSehException and the structured-exception guard are in SehGuard.h.
#include <windows.h>
#include <exception>

#include "foundation/SehGuard.h"
#include "foundation/zString.h"

namespace tv {

class win32_exception : public std::exception {
public:
    // The code is GetLastError(), read before anything else.
    win32_exception();
    explicit win32_exception(DWORD code);
    win32_exception(const win32_exception& other) noexcept;
    win32_exception& operator=(const win32_exception& other) noexcept;
    ~win32_exception() override;

    DWORD code() const noexcept { return m_code; }
    // The system's text for the code ("" for code 0 or when the system has
    // none); formatted on first use.
    const wchar_t* Message() const noexcept;
    // The same text in the ANSI code page.
    const char* what() const noexcept override;

private:
    struct Shared {
        volatile LONG count;
        wchar_t* volatile message; // LocalAlloc'ed by FormatMessageW
        char* volatile narrow;     // new[]
        volatile LONG formatted;
    };
    void Release() noexcept;

    DWORD m_code;
    Shared* m_shared;
};

// A failed operation on a named file.
class file_exception : public virtual win32_exception {
public:
    explicit file_exception(const zString& name) : win32_exception(), m_name(name) {}
    file_exception(const zString& name, DWORD code) : win32_exception(code), m_name(name) {}
    const zString& name() const noexcept { return m_name; }

private:
    zString m_name;
};

class internet_exception : public virtual win32_exception {
public:
    internet_exception() : win32_exception() {}
    explicit internet_exception(DWORD code) : win32_exception(code) {}
};

// A failed operation on an internet file; the name is the URL.
class internet_file_exception : public internet_exception, public file_exception {
public:
    explicit internet_file_exception(const zString& url)
        : win32_exception(), internet_exception(), file_exception(url) {}
    internet_file_exception(const zString& url, DWORD code)
        : win32_exception(code), internet_exception(code), file_exception(url, code) {}
};

} // namespace tv
