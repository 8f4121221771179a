/*
 * Downloads files over HTTP, HTTPS and FTP through asynchronous WinINet calls, while the caller
 * sees blocking reads that retry and resume. OpenUrl only stores the request; the first read or
 * size query sends it, checks where the answer starts, and then data flows through private buffers
 * to the caller. WinINet reports back through one status callback, which stores handle, error and
 * byte count in the object and then sets the event the waiting thread sleeps on. Reference counts
 * keep an object alive while its handles can still call back. The stored position and the
 * announced end decide whether a broken transfer goes on with a new request.
 */
#include "foundation/InternetFile.h"

#include <cwchar>
#include <new>

#include "foundation/DelayLoad.h"

namespace tv {

namespace {

// Early chunks, before the line speed is known.
const DWORD kFirstChunk = 1500;
// Reads measured before the chunk follows the measured rate.
const DWORD kRateSettleReads = 4;
// Age in milliseconds at which TransferRate drops the older totals and goes on from those of the
// last window, so the rate follows a line that changes speed.
const DWORD kRateWindowMs = 30000;

// The process-wide session of http_file objects and its user count.
inet_session* volatile g_sharedSession = nullptr;
// Raised by the http_file constructor and lowered by ReleaseInternetFile; whoever brings it to 0
// removes the shared session.
volatile LONG g_sharedUsers = 0;

// Raw counter ticks, meaningful only together with the frequency the inet_file constructor stores
// in m_frequency.
ULONGLONG PerformanceNow() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<ULONGLONG>(t.QuadPart);
}

// Fallback clock in milliseconds, so it goes with a frequency of 1000.
ULONGLONG TickNow() { return GetTickCount(); }

// Skips leading spaces, then reads digits up to the first other character: " 1500-4999" gives
// 1500. The result is -1 without a digit or when the number is too large, and in the latter case
// end is not written.
LONGLONG ParseDecimal(const wchar_t* s, const wchar_t** end = nullptr) {
    LONGLONG value = 0;
    bool any = false;
    while (*s == L' ') ++s;
    for (; *s >= L'0' && *s <= L'9'; ++s) {
        // Checked before the multiplication: a value within this limit still fits after times 10
        // plus a digit of at most 9, so the signed arithmetic cannot overflow.
        if (value > (0x7FFFFFFFFFFFFFFFLL - 9) / 10) return -1;
        value = value * 10 + (*s - L'0');
        any = true;
    }
    if (end) *end = s;
    return any ? value : -1;
}

} // namespace

// Takes an HTTP status back out of an error code, or gives 0 when the code holds none. Example:
// 0x8004D554 has the low half 0xD554, and less 0xD3C0 that leaves 404. Only 100 to 999 count as a
// status.
DWORD HttpStatusOfError(DWORD code) {
    if ((code & 0xFFFF0000u) != 0x80040000u) return 0;
    DWORD low = code & 0xFFFFu;
    if (low < 0xD3C0u + 100 || low > 0xD3C0u + 999) return 0;
    return low - 0xD3C0u;
}

// Decides which failures are worth another try. Besides broken or slow connections these are the
// statuses 408, 429 and 500 to 599; a 404 is final.
bool IsTransientError(DWORD code) {
    switch (code) {
    case ERROR_INTERNET_TIMEOUT:             // 12002
    case ERROR_INTERNET_CONNECTION_ABORTED:  // 12030, also a body cut short
    case ERROR_INTERNET_CONNECTION_RESET:    // 12031
    case WSAECONNRESET:                      // 10054, Wine's form of a reset
    case WSAECONNABORTED:
    case WSAETIMEDOUT:
        return true;
    }
    DWORD status = HttpStatusOfError(code);
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// Tells ReportError that a login could cure the failure: 401 from the server, 407 from a proxy, or
// WinINet's own password error.
bool IsLoginError(DWORD code) {
    DWORD status = HttpStatusOfError(code);
    return status == 401 || status == 407 || code == ERROR_INTERNET_INCORRECT_PASSWORD;
}

zString UrlWithoutCredentials(const wchar_t* url) {
    zString text(url ? url : L"");
    zString::size_type scheme = text.Find(L"://");
    zString::size_type start = scheme == zString::npos ? 0 : scheme + 3;
    // The authority ends at the first slash, question mark or hash; its user
    // part at the last "@" inside it.
    zString::size_type end = text.FindFirstOf(L"/?#", start);
    if (end == zString::npos) end = text.length();
    zString::size_type at = text.ReverseFind(L'@', end == 0 ? 0 : end - 1);
    if (at == zString::npos || at < start || at >= end) return text;
    // Takes the "@" along; in the example above six characters go, from index 6 to 11.
    text.Erase(start, at + 1 - start);
    return text;
}

// Splits a URL in two passes: the first only measures the components, the second copies them into
// buffers of the right size. The pointers in parts lead into this object's vectors and hold only
// as long as those are not resized.
bool UrlParts::Crack(const wchar_t* url, DWORD flags) {
    URL_COMPONENTSW probe = {};
    probe.dwStructSize = sizeof(probe);
    // A null pointer with a nonzero length asks WinINet for the length of that component; with a
    // length of 0 it would be skipped.
    probe.dwSchemeLength = probe.dwHostNameLength = probe.dwUserNameLength = probe.dwPasswordLength =
        probe.dwUrlPathLength = probe.dwExtraInfoLength = 1;
    if (!wininet::InternetCrackUrlW(url, 0, 0, &probe)) return false;
    // One character more than measured leaves room for the terminator. The zero fill makes an
    // absent component read as an empty string, which Open relies on when it tests user[0] and
    // password[0].
    auto size = [](std::vector<wchar_t>& buffer, DWORD length) { buffer.assign(length + 1, 0); };
    size(scheme, probe.dwSchemeLength);
    size(host, probe.dwHostNameLength);
    size(user, probe.dwUserNameLength);
    size(password, probe.dwPasswordLength);
    size(path, probe.dwUrlPathLength);
    size(extra, probe.dwExtraInfoLength);
    parts = URL_COMPONENTSW();
    parts.dwStructSize = sizeof(parts);
    parts.lpszScheme = scheme.data();
    // On the way in the length fields hold the buffer capacity, terminator included; the call
    // replaces them with the text length.
    parts.dwSchemeLength = static_cast<DWORD>(scheme.size());
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = static_cast<DWORD>(host.size());
    parts.lpszUserName = user.data();
    parts.dwUserNameLength = static_cast<DWORD>(user.size());
    parts.lpszPassword = password.data();
    parts.dwPasswordLength = static_cast<DWORD>(password.size());
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    return wininet::InternetCrackUrlW(url, 0, flags, &parts) != FALSE;
}

// ---- wininet_async_handle ---------------------------------------------

wininet_async_handle::wininet_async_handle(DWORD timeout)
    : m_handle(nullptr), m_lastError(0), m_requestComplete(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_refs(1), m_handleRefs(0), m_timeout(timeout), m_abort(nullptr), m_closing(), m_unconfirmedClose(false),
      m_signalled(0), m_completionHeld(0) {}

wininet_async_handle::~wininet_async_handle() {
    // The global qualifier matters: without it the name would mean the member function that closes
    // the WinINet handle.
    if (m_requestComplete) ::CloseHandle(m_requestComplete);
}

// Interlocked, because WinINet may run the callback on a thread of its own.
LONG wininet_async_handle::AddRef() { return InterlockedIncrement(&m_refs); }

// Live handles hold references too, counted in m_handleRefs. With one handle open the count is 2;
// when the owner lets go, 1 is left and equals m_handleRefs, so the handle is closed. Its closing
// callback gives that last reference back, and the object goes.
LONG wininet_async_handle::Release() {
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) {
        delete this;
        return 0;
    }
    // Only the live handles hold the object: nobody reads it any more.
    if (m_handle && n == m_handleRefs) CloseHandle();
    // A local copy, because CloseHandle may have destroyed the object by now.
    return n;
}

// Tells whether a handle was closed here but not yet reported closed by WinINet. Null answers
// false, as empty slots hold null too and would match it.
bool wininet_async_handle::IsClosing(HINTERNET handle) const {
    if (!handle) return false;
    for (int i = 0; i < kClosingSlots; ++i)
        if (m_closing[i] == handle) return true;
    return false;
}

// Closes the current handle and remembers it in a slot until its closing callback arrives.
// Completions that still come in for it can then be told apart from those of a newer handle.
void wininet_async_handle::CloseHandle() {
    HINTERNET handle = m_handle;
    if (!handle) return;
    AddRef(); // the closing callback may drop the last handle reference
    // Cleared before the close, so that a Release run by the callback inside that call does not
    // try to close the handle again.
    m_handle = nullptr;
    bool recorded = false;
    // Claims the first empty slot. This must happen before the close, since the closing callback
    // looks for the handle there and may come before the call returns.
    for (int i = 0; i < kClosingSlots && !recorded; ++i)
        recorded = InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&m_closing[i]), handle,
                                                     nullptr) == nullptr;
    wininet::InternetCloseHandle(handle);
    // A handle with nothing pending is reported closing inside the call. One
    // with a read pending (a time-out, an abort) may be reported much later,
    // and waiting for that buys nothing: the next read takes a fresh buffer.
    if (!recorded || IsClosing(handle)) m_unconfirmedClose = true;
    Release();
}

// Turns the result of an asynchronous call into a blocking one. Last error 0 means the call is
// already done, ERROR_IO_PENDING means wait, and anything else is its failure. On a time-out or an
// abort the handle is closed unless keep is set.
bool wininet_async_handle::Wait(DWORD timeout, HANDLE event, bool keep) {
    // Belongs to the WinINet call just made, so callers must let nothing change the last error in
    // between.
    DWORD error = GetLastError();
    if (error == 0) return true;
    if (error != ERROR_IO_PENDING) {
        m_lastError = error;
        return false;
    }
    // The completion event comes first: when both are set, the lower index is reported and the
    // finished request wins over the abort.
    HANDLE handles[2] = {event, m_abort};
    DWORD count = m_abort ? 2 : 1;
    DWORD result = 0;
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(count, handles, FALSE, timeout, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            // The callback stored this before it set the event; 0 is success.
            result = m_lastError;
            break;
        }
        if (count == 2 && r == WAIT_OBJECT_0 + 1) {
            if (!keep) CloseHandle();
            result = ERROR_INTERNET_OPERATION_CANCELLED;
            break;
        }
        if (r == WAIT_OBJECT_0 + count) {
            MSG msg;
            // Keeps the windows of this thread alive during a long transfer. The queue is emptied
            // completely, because the wait does not wake again for messages it has already
            // reported.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            continue;
        }
        if (r == WAIT_TIMEOUT) {
            if (!keep) CloseHandle();
            result = ERROR_INTERNET_TIMEOUT;
            break;
        }
        result = GetLastError();
        // A failed wait must not end with 0, which would be returned as success.
        if (!result) result = ERROR_INVALID_HANDLE;
        break;
    }
    SetLastErrorBoth(result);
    return result == 0;
}

// Hook for a successful completion, called before the waiting thread is woken. StatusCallback does
// not use the return value.
bool wininet_async_handle::OnRequestComplete(DWORD_PTR) { return false; }

// Takes a reference for a completion still to come, so the object outlives an open that goes on
// after its wait has ended. The completion callback gives it back, or DropHoldIfAnswered when none
// will come.
void wininet_async_handle::HoldForCompletion() {
    AddRef();
    InterlockedExchange(&m_completionHeld, 1);
}

void wininet_async_handle::DropHoldIfAnswered(bool answered) {
    // Both the callback and this thread swap the flag to 0, and only the one that finds it set
    // releases, so the reference is dropped once.
    if (answered && InterlockedExchange(&m_completionHeld, 0)) Release();
}

// Must run before the WinINet call is made; afterwards it could wipe out the signal of a
// completion that was already reported.
void wininet_async_handle::ArmRequestComplete() {
    // Resetting costs a round trip to the system for every block read; the
    // event can only be set after a completion was reported.
    if (InterlockedExchange(&m_signalled, 0)) ResetEvent(m_requestComplete);
}

// Receives the WinINet events for handles opened with this object as context. A created handle
// adds a reference and a closing one removes it; a completion stores the outcome and wakes Wait.
void CALLBACK wininet_async_handle::StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                                   DWORD) {
    auto* self = reinterpret_cast<wininet_async_handle*>(context);
    if (!self) return;
    switch (status) {
    case INTERNET_STATUS_HANDLE_CREATED: {
        auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
        InterlockedIncrement(&self->m_handleRefs);
        self->AddRef();
        // The handle is known here before the opening call returns, which is why callers test
        // m_handle before they store the returned one.
        if (result && result->dwResult) self->m_handle = reinterpret_cast<HINTERNET>(result->dwResult);
        break;
    }
    case INTERNET_STATUS_HANDLE_CLOSING:
        for (int i = 0; i < kClosingSlots; ++i)
            InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&self->m_closing[i]), nullptr,
                                              handle);
        // Lowered before Release, which compares the references left with this count.
        InterlockedDecrement(&self->m_handleRefs);
        self->Release(); // may destroy the object: nothing after this
        break;
    case INTERNET_STATUS_REQUEST_COMPLETE: {
        // Taken off first, so that a completion which is then ignored still gives its reference
        // back.
        const bool held = InterlockedExchange(&self->m_completionHeld, 0) != 0;
        auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
        // A completion of a handle closed on a time-out belongs to nobody now.
        if (self->IsClosing(handle) || !result) {
            if (held) self->Release(); // may destroy the object: nothing after this
            break;
        }
        // A dwResult of 1 is plain success, as for a send or a read. Otherwise it is 0 with an
        // error, or a new handle: {0, 12002} leaves 12002 in m_lastError for Wait.
        if (result->dwResult != 1) {
            self->m_lastError = result->dwError;
            // InternetOpenUrlW completes with the handle of the open file.
            if (result->dwResult && !result->dwError)
                self->m_handle = reinterpret_cast<HINTERNET>(result->dwResult);
        } else {
            // On success dwError is handed on as a plain value, which ftp_file reads as the byte
            // count.
            self->OnRequestComplete(result->dwError);
            self->m_lastError = 0;
        }
        // Everything the waiting thread reads must be stored before the event is set. The flag
        // tells the next ArmRequestComplete that there may be a signal to clear.
        InterlockedExchange(&self->m_signalled, 1);
        SetEvent(self->m_requestComplete);
        if (held) self->Release(); // may destroy the object: nothing after this
        break;
    }
    default:
        break;
    }
}

// ---- inet_session -------------------------------------------------------

inet_session::inet_session() : m_handle(nullptr), m_count(new LONG(1)) {}

// Copies share one handle and one counter on the heap; the last of them to go closes the handle.
inet_session::inet_session(const inet_session& other) : m_handle(other.m_handle), m_count(other.m_count) {
    InterlockedIncrement(m_count);
}

inet_session& inet_session::operator=(const inet_session& other) {
    if (this != &other) {
        // Counted up before Drop: two objects that already share a handle go from 2 to 3 and back
        // to 2, and the handle stays open.
        InterlockedIncrement(other.m_count);
        Drop();
        m_handle = other.m_handle;
        m_count = other.m_count;
    }
    return *this;
}

inet_session::~inet_session() { Drop(); }

// Gives up this object's share. The cleared pointer makes a second call do nothing.
void inet_session::Drop() {
    if (m_count && InterlockedDecrement(m_count) == 0) {
        if (m_handle) wininet::InternetCloseHandle(m_handle);
        delete m_count;
    }
    m_count = nullptr;
    m_handle = nullptr;
}

// Does nothing when already open, so the agent and proxy of the first caller stay in force. The
// asynchronous flag is added because Wait and the callback depend on it.
bool inet_session::Open(const wchar_t* agent, DWORD accessType, const wchar_t* proxy, const wchar_t* bypass,
                        DWORD flags) {
    if (m_handle) return true;
    m_handle = wininet::InternetOpenW(agent, accessType, proxy, bypass, flags | INTERNET_FLAG_ASYNC);
    return m_handle != nullptr;
}

// ---- inet_file -------------------------------------------------------------

inet_file::inet_file(DWORD timeout)
    : wininet_async_handle(timeout), m_resumeOffset(0), m_position(0), m_expectedEnd(-1),
      m_requestFlags(0), m_rateBytes(0), m_rateCarry(0), m_rateMs(0), m_windowBytes(0), m_windowCarry(0),
      m_windowMs(0), m_rateReads(0), m_windowStart(GetTickCount()), m_retryLimit(5), m_retryCounter(0),
      m_autodialFlags(INTERNET_AUTODIAL_FORCE_ONLINE), m_frequency(1000), m_performanceCounter(false),
      m_clock(TickNow), m_owner(GetDesktopWindow()), m_errorDialogs(false), m_resendSame(false),
      m_connection(new wininet_async_handle(timeout)), m_canResume(true), m_restarts(0),
      m_pending(nullptr), m_completedCount(0) {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
        // Clock and frequency are changed together; ReadLoop divides by one what it measured with
        // the other.
        m_frequency = static_cast<ULONGLONG>(frequency.QuadPart);
        m_performanceCounter = true;
        m_clock = PerformanceNow;
    }
}

inet_file::inet_file(const wchar_t* agent, DWORD timeout, DWORD accessType, const wchar_t* proxy,
                     const wchar_t* bypass, DWORD sessionFlags)
    : inet_file(timeout) {
    OpenOwnSession(agent, accessType, proxy, bypass, sessionFlags);
}

void inet_file::OpenOwnSession(const wchar_t* agent, DWORD accessType, const wchar_t* proxy, const wchar_t* bypass,
                               DWORD flags) {
    m_session.Open(agent, accessType, proxy, bypass, flags);
}

inet_file::~inet_file() { Reset(); }

// The frequency is the number of clock ticks per second. Null and 0 select the millisecond clock
// with 1000.
void inet_file::SetClock(Clock clock, ULONGLONG frequency) {
    m_clock = clock ? clock : TickNow;
    m_frequency = frequency ? frequency : 1000;
}

ULONGLONG inet_file::Now() const { return m_clock(); }

// Stores a canonical URL, headers and flags and installs the callback, but sends nothing. An
// earlier request and position are left as they are, so Reset has to come before a second URL.
bool inet_file::OpenUrl(const wchar_t* url, const wchar_t* headers, DWORD flags) {
    if (!m_session.Handle()) {
        if (!GetLastError()) ::SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return false;
    }
    ::SetLastError(0);
    // Set on the session, as handles created from it inherit the callback.
    INTERNET_STATUS_CALLBACK previous =
        wininet::InternetSetStatusCallbackW(m_session.Handle(), &wininet_async_handle::StatusCallback);
    if (previous == INTERNET_INVALID_STATUS_CALLBACK) return false;
    // No library or no such function answers null with 126/127.
    if (!previous && (GetLastError() == ERROR_MOD_NOT_FOUND || GetLastError() == ERROR_PROC_NOT_FOUND)) return false;
    m_requestFlags = flags;
    m_rateBytes = m_rateCarry = m_rateMs = m_windowBytes = m_windowCarry = m_windowMs = 0;
    m_rateReads = 0;
    m_windowStart = GetTickCount();
    // Reset leaves this null, and Open needs it for HTTPS.
    if (!m_connection) m_connection = new wininet_async_handle(m_timeout);
    m_extraHeaders = headers ? headers : L"";

    // A user part: an "@" before the third slash.
    const wchar_t* given = url ? url : L"";
    bool userPart = false;
    for (int slashes = 0; *given && slashes < 3; ++given) {
        if (*given == L'/') ++slashes;
        else if (*given == L'@') {
            userPart = true;
            break;
        }
    }

    DWORD size = static_cast<DWORD>(wcslen(url ? url : L"")) + 20;
    std::vector<wchar_t> buffer(size);
    BOOL ok;
    // Grows the buffer when WinINet asks for more: a URL of 30 characters starts with 50, and a
    // demand for 80 makes it 81. A demand no larger than the present size ends the loop, which
    // could otherwise run forever.
    for (;;) {
        DWORD length = size;
        ok = wininet::InternetCanonicalizeUrlW(url, buffer.data(), &length, ICU_DECODE | ICU_BROWSER_MODE);
        if (ok || GetLastError() != ERROR_INSUFFICIENT_BUFFER || length <= size) {
            size = length;
            break;
        }
        size = length + 1;
        buffer.assign(size, 0);
    }
    if (!ok) return false;
    // Credentials written domain\user come back from canonicalization with
    // a slash; put the backslash back.
    if (userPart && buffer[0] != L'@') {
        wchar_t* at = wcschr(buffer.data(), L'@');
        int slashes = 0;
        for (wchar_t* p = buffer.data(); at && p < at; ++p)
            if (*p == L'/' && ++slashes > 2) *p = L'\\';
    }
    m_url = buffer.data();
    ::SetLastError(0);
    return true;
}

// Opens the request at m_resumeOffset if there is none. With resume set and a request still open,
// as after a login in the dialog, it sends the same one again. Success means that AcceptAnswer has
// also agreed to where the data starts.
bool inet_file::SendRequest(bool resume) {
    // The request is out and no resume is asked: nothing to send. Checked
    // before the connected state, which costs milliseconds per call.
    if (m_handle && !resume) return true;
    DWORD state = 0;
    if (!wininet::InternetGetConnectedState(&state, 0) &&
        (state & (INTERNET_CONNECTION_MODEM | INTERNET_CONNECTION_CONFIGURED))) {
        if (!wininet::InternetAutodial(m_autodialFlags, nullptr)) {
            SetLastErrorBoth(GetLastError());
            return false;
        }
    }
    // FTP cannot continue inside a file: it starts again at 0.
    if (!m_canResume && m_resumeOffset) {
        // The raised m_restarts tells ReadWithRetry that the bytes it already holds will come
        // again.
        m_resumeOffset = 0;
        m_position = 0;
        ++m_restarts;
    }
    m_headerText = L"";
    // From offset 0 no range is asked for. After 1500 bytes the header is "Range: bytes=1500-",
    // with a line end only when the caller's own headers follow.
    if (m_resumeOffset) {
        wchar_t range[64];
        _snwprintf(range, 64, m_extraHeaders.empty() ? L"Range: bytes=%I64u-" : L"Range: bytes=%I64u-\r\n",
                   static_cast<ULONGLONG>(m_resumeOffset));
        // _snwprintf writes no terminator when the text fills the buffer.
        range[63] = 0;
        m_headerText = range;
    }
    m_headerText += m_extraHeaders;
    // Points into a member and not a local, so the text is still there if the wait ends before the
    // open does.
    const wchar_t* headers = m_headerText.empty() ? nullptr : m_headerText.c_str();
    DWORD length = static_cast<DWORD>(m_headerText.length());

    if (!m_handle) {
        ArmRequestComplete();
        // The open goes on after an abort ends the wait for it.
        auto open = [&] {
            // Before the open, because its completion can arrive while the call is still running.
            HoldForCompletion();
            HINTERNET opened = Open(m_session.Handle(), m_url.c_str(), headers, length, m_requestFlags,
                                    reinterpret_cast<DWORD_PTR>(this));
            DWORD error = GetLastError();
            // Only a pending open is completed later. For other results the hold goes now, unless
            // the callback has already taken it. The last error is kept across this, as Wait reads
            // it next.
            DropHoldIfAnswered(opened || error != ERROR_IO_PENDING);
            ::SetLastError(error);
            return opened;
        };
        HINTERNET h = open();
        if (!h && GetLastError() == ERROR_INVALID_PARAMETER && (m_requestFlags & INTERNET_FLAG_PRAGMA_NOCACHE)) {
            // Cleared in the member, so later requests of this object leave the flag out too.
            m_requestFlags &= ~static_cast<DWORD>(INTERNET_FLAG_PRAGMA_NOCACHE);
            h = open();
        }
        if (h) {
            if (!m_handle) m_handle = h;
            // This path does not pass through Wait, where http_file checks the status, so the
            // check is made here.
            return CheckStatus() && AcceptAnswer();
        }
        return Wait(m_timeout, m_requestComplete, false) && AcceptAnswer();
    }
    ArmRequestComplete();
    if (wininet::HttpSendRequestW(m_handle, headers, length, nullptr, 0)) return CheckStatus() && AcceptAnswer();
    return Wait(m_timeout, m_requestComplete, false) && AcceptAnswer();
}

// Compares the start of the answer with the offset asked for. Asked for 1500, an answer from 1500
// goes on; one from 0 restarts the file; one from 900, or an unknown start of -1, is refused.
bool inet_file::AcceptAnswer() {
    LONGLONG start = AnswerStart();
    if (start != m_resumeOffset) {
        if (start != 0) {
            // Data from somewhere else than asked: neither continues nor restarts.
            SetLastErrorBoth(ERROR_HTTP_INVALID_SERVER_RESPONSE);
            return false;
        }
        m_resumeOffset = 0;
        m_position = 0;
        ++m_restarts;
    }
    LONGLONG length = AnswerLength();
    // The length covers only what is still to come: 3500 bytes from offset 1500 end at 5000. With
    // -1 ReadLoop cannot notice a body cut short.
    m_expectedEnd = length >= 0 ? m_resumeOffset + length : -1;
    ::SetLastError(0);
    return true;
}

// Makes sure a request is open and answered, and uses one that already is. A retry limit of 5
// allows six tries; a negative limit allows none.
bool inet_file::EnsureRequest() {
    m_retryCounter = 0;
    if (m_retryLimit < 0) return false;
    do {
        if (SendRequest(m_retryCounter >= 1)) return true;
        if (ReportError() != ERROR_INTERNET_FORCE_RETRY) return false;
        // A login the dialog took belongs to this request: it is sent again.
        if (!m_resendSame) CloseRequest();
        ++m_retryCounter;
    } while (m_retryCounter <= m_retryLimit);
    return false;
}

// Fills the buffer and picks up after transient errors. If 4000 bytes are wanted and the line
// breaks after 1500, the next request starts behind them and the other 2500 go to buffer + 1500.
// Success with fewer bytes than asked means the end of the file.
bool inet_file::ReadWithRetry(void* buffer, DWORD size, DWORD* read) {
    DWORD delivered = 0;
    if (read) *read = 0;
    m_retryCounter = 0;
    if (m_retryLimit < 0) return false;
    BYTE* start = static_cast<BYTE*>(buffer);
    for (;;) {
        unsigned restarts = m_restarts;
        bool sent = SendRequest(m_retryCounter > 0);
        // The answer starts the file again: what this call holds is void.
        if (m_restarts != restarts) delivered = 0;
        if (sent) {
            DWORD got = 0;
            bool ok = ReadLoop(start + delivered, size - delivered, &got);
            delivered += got;
            if (read) *read = delivered;
            if (ok) return true;
        }
        if (read) *read = delivered;
        // ReportError judges m_lastError, so the thread's error is stored there when the object
        // has none of its own.
        DWORD error = m_lastError ? m_lastError : GetLastError();
        m_lastError = error;
        // Asked while the request is open: its dialog needs it.
        bool retry = ReportError() == ERROR_INTERNET_FORCE_RETRY && m_retryCounter < m_retryLimit;
        // The rest is asked for with a fresh request, or with this one again
        // when the dialog took a login for it.
        if (!retry || !m_resendSame) CloseRequest();
        // m_position counts the bytes handed over so far, so the next request starts at the first
        // one missing.
        m_resumeOffset = m_position;
        if (!retry) {
            SetLastErrorBoth(m_lastError ? m_lastError : ERROR_INTERNET_INTERNAL_ERROR);
            return false;
        }
        ++m_retryCounter;
    }
}

// Gives bytes per second from bytes and milliseconds of read time. Without a full millisecond
// measured it returns the byte count itself.
DWORD inet_file::TransferRate() {
    // The unsigned difference stays right when GetTickCount wraps to 0.
    if (GetTickCount() - m_windowStart > kRateWindowMs) {
        m_rateBytes = m_windowBytes;
        m_rateCarry = m_windowCarry;
        m_rateMs = m_windowMs;
        m_windowBytes = m_windowCarry = m_windowMs = 0;
        m_windowStart = GetTickCount();
    }
    if (m_rateMs == 0) return m_rateBytes;
    DWORD bytes = m_rateBytes, ms = m_rateMs, rate = 0;
    // A larger scale is tried only when the smaller one gives 0. For 150000 bytes in 400 ms,
    // 1500000 / 400 is 3750, times 1000 / 10 is 375000. For 3 bytes in 2000 ms only the scale 1000
    // gives a result, 1.
    for (DWORD scale : {10u, 100u, 1000u}) {
        // Halving both keeps their ratio while the scaled byte count is brought into 32 bits.
        while (bytes > 0xFFFFFFFFu / scale) {
            bytes /= 2;
            ms /= 2;
        }
        if (ms == 0) return bytes;
        rate = static_cast<DWORD>((static_cast<ULONGLONG>(bytes) * scale / ms) * 1000 / scale);
        if (rate) break;
    }
    return rate;
}

// Asks for about 15 seconds' worth of data: at 375000 bytes per second that is 5625000, cut to
// what the caller still wants.
DWORD inet_file::ChunkSize(DWORD left) {
    DWORD chunk = kFirstChunk;
    // A few reads tell the line speed; waiting for seconds of read time kept
    // a fast transfer, which never counts that much, at 1500 bytes for good.
    if (m_rateReads >= kRateSettleReads && m_rateBytes) {
        ULONGLONG wanted = static_cast<ULONGLONG>(TransferRate()) * 15;
        chunk = wanted > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(wanted);
    }
    // A read of 0 bytes would look like the end of the body to ReadLoop.
    if (chunk < 1) chunk = 1;
    if (chunk > left) chunk = left;
    return chunk;
}

// Reads into buffers of its own and copies from there, because a read given up on a time-out may
// still write to its buffer later. Returns true when size is reached or the body ends.
bool inet_file::ReadLoop(BYTE* buffer, DWORD size, DWORD* got) {
    *got = 0;
    if (size == 0) return true;
    while (*got < size) {
        DWORD chunk = ChunkSize(size - *got);
        // While the close of an earlier handle is unconfirmed its read may still be running, so a
        // new slot is taken; the old one stays in m_slots and keeps its memory.
        if (m_slots.empty() || m_unconfirmedClose) {
            m_slots.emplace_back(new ReadSlot);
            m_unconfirmedClose = false;
        }
        ReadSlot* slot = m_slots.back().get();
        if (slot->data.size() < chunk) slot->data.resize(chunk);
        ULONGLONG begin = Now();
        ArmRequestComplete();
        slot->count = 0;
        m_completedCount = 0;
        // Set before the call, so that a completion on another thread finds the counter.
        m_pending = &slot->count;
        bool pended = false;
        if (!wininet::InternetReadFile(m_handle, slot->data.data(), chunk, &slot->count)) {
            if (!Wait(m_timeout, m_requestComplete, false)) {
                m_pending = nullptr;
                return false;
            }
            pended = true;
        }
        m_pending = nullptr;
        ULONGLONG end = Now();
        DWORD count = slot->count;
        // For a read that completed later, the count kept by OnRequestComplete fills in when the
        // slot shows 0.
        if (pended && count == 0) count = m_completedCount;
        // Keeps the copy below within both the slot and the caller's buffer.
        if (count > chunk) count = chunk;
        if (count == 0) {
            // A body that stops before its announced end was cut short.
            if (m_expectedEnd >= 0 && m_position < m_expectedEnd) {
                // With 5000 announced and 4200 received this is an error and not the end. It
                // counts as transient, so ReadWithRetry asks for the rest from 4200.
                SetLastErrorBoth(ERROR_INTERNET_CONNECTION_ABORTED);
                return false;
            }
            return true;
        }
        memcpy(buffer + *got, slot->data.data(), count);
        *got += count;
        m_position += count;
        m_rateBytes += count;
        ++m_rateReads;
        m_windowBytes += count;
        ULONGLONG ticks = end - begin;
        // A read faster than one clock tick still counts some time; with the millisecond clock it
        // is 5 ms.
        if (ticks == 0) ticks = 5;
        ULONGLONG micro = ticks * 1000000 / m_frequency;
        // Carries the microseconds below a full millisecond over to the next read: two reads of
        // 600 give 0 ms with 600 left, then 1 ms with 200 left. Without this, many short reads
        // would add up to nothing.
        auto add = [micro](DWORD& ms, DWORD& carry) {
            ULONGLONG total = static_cast<ULONGLONG>(carry) + micro;
            ms += static_cast<DWORD>(total / 1000);
            carry = static_cast<DWORD>(total % 1000);
        };
        add(m_rateMs, m_rateCarry);
        add(m_windowMs, m_windowCarry);
    }
    return true;
}

// Decides after a failure whether to try again: ERROR_INTERNET_FORCE_RETRY for yes,
// ERROR_CANCELLED for no. m_resendSame then says whether the open request is to be sent again. The
// thread's last error is left as it was found.
DWORD inet_file::ReportError() {
    DWORD saved = GetLastError();
    DWORD answer = IsTransientError(m_lastError) ? ERROR_INTERNET_FORCE_RETRY : ERROR_CANCELLED;
    m_resendSame = false;
    // Only a server's request for a login may show the system's dialog, and
    // only in an interactive run: the dialog for a certificate error would
    // let the user turn the check off.
    if (m_errorDialogs && m_handle && IsLoginError(m_lastError)) {
        DWORD dialog = wininet::InternetErrorDlg(m_owner, m_handle, ERROR_INTERNET_INCORRECT_PASSWORD,
                                                 FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                                     FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                                     FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                                 nullptr);
        // Only OK asks for another try: Cancel answers 0 under Wine, and
        // sending again without a new login would only ask again.
        if (dialog == ERROR_INTERNET_FORCE_RETRY) {
            answer = ERROR_INTERNET_FORCE_RETRY;
            m_resendSame = true;
        } else {
            // The caller of ReadWithRetry then sees a cancelled request and not the 401 or 407
            // behind it.
            m_lastError = ERROR_CANCELLED;
            answer = ERROR_CANCELLED;
        }
    }
    ::SetLastError(saved);
    return answer;
}

bool inet_file::OnRequestComplete(DWORD_PTR) {
    // Read once into a local, since the reading thread sets m_pending back to null when it stops
    // waiting.
    DWORD* pending = m_pending;
    if (pending) m_completedCount = *pending;
    return true;
}

// Accepts any answer; http_file puts its status check in this place.
bool inet_file::CheckStatus() { return true; }

// Starts the request and returns its handle, or null with the last error telling whether it is
// pending or failed. Plain URLs go through InternetOpenUrlW, secure ones through a connection and
// a request made here.
HINTERNET inet_file::Open(HINTERNET session, const wchar_t* url, const wchar_t* headers, DWORD headersLength,
                          DWORD flags, DWORD_PTR context) {
    UrlParts parts;
    if (!parts.Crack(url)) return nullptr;
    DWORD service;
    switch (parts.parts.nScheme) {
    case INTERNET_SCHEME_FTP: service = INTERNET_SERVICE_FTP; break;
    case INTERNET_SCHEME_GOPHER: service = INTERNET_SERVICE_GOPHER; break;
    case INTERNET_SCHEME_HTTP: service = INTERNET_SERVICE_HTTP; break;
    case INTERNET_SCHEME_HTTPS:
        service = INTERNET_SERVICE_HTTP;
        // This flag and not the scheme selects the branch below, so a caller who passes it gets
        // the same path.
        flags |= INTERNET_FLAG_SECURE;
        break;
    default: {
        ::SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        // Nothing was sent, so no completion would come; this one stores the error and gives back
        // the reference taken by HoldForCompletion. The last error is set again because the
        // callback's own calls may change it.
        INTERNET_ASYNC_RESULT result = {0, ERROR_INTERNET_UNRECOGNIZED_SCHEME};
        StatusCallback(nullptr, context, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof(result));
        ::SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    }
    (void)service;
    if (!(flags & INTERNET_FLAG_SECURE))
        return wininet::InternetOpenUrlW(session, url, headers, headersLength, flags, context);

    // HTTPS: one connection, kept for this object's later requests to the same host.
    if (m_connection->Handle() && lstrcmpiW(m_connectedHost.c_str(), parts.host.data()) != 0) {
        // Drops the owner's reference; Release then closes the handle, as only that still holds
        // the object.
        m_connection->Release();
        m_connection = new wininet_async_handle(m_timeout);
        m_connectedHost = L"";
    }
    if (!m_connection->Handle()) {
        // The connection is its own context, so its handle, error and event stay apart from those
        // of the request.
        HINTERNET c = wininet::InternetConnectW(session, parts.host.data(), parts.parts.nPort,
                                                parts.user[0] ? parts.user.data() : nullptr,
                                                parts.password[0] ? parts.password.data() : nullptr,
                                                INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(m_connection));
        if (!c && !m_connection->Wait(m_timeout, m_connection->RequestCompleteEvent(), false)) {
            SetLastErrorBoth(m_connection->LastError());
            return nullptr;
        }
        m_connectedHost = parts.host.data();
    }
    // Path and query go together as one object name: "/a" and "?x=1" give "/a?x=1".
    zString object(parts.path.data());
    object += parts.extra.data();
    HINTERNET request = wininet::HttpOpenRequestW(m_connection->Handle(), L"GET", object.c_str(), nullptr, nullptr,
                                                  nullptr, flags, context);
    if (!request) return nullptr;
    // Stored before the send, so that a time-out or an abort during it finds the handle to close.
    if (!m_handle) m_handle = request;
    if (wininet::HttpSendRequestW(request, headers, headersLength, nullptr, 0)) return request;
    return nullptr;
}

// Leaves position, offset and expected end alone, which lets the next request continue the file.
void inet_file::CloseRequest() {
    wininet_async_handle::CloseHandle();
}

// Forgets URL, request, connection and position but keeps the session. The request is closed
// before the connection it was opened on. OpenUrl must follow before the next read.
void inet_file::Reset() {
    m_url = L"";
    m_extraHeaders = L"";
    m_headerText = L"";
    CloseRequest();
    if (m_connection) {
        m_connection->Release();
        m_connection = nullptr;
    }
    m_connectedHost = L"";
    m_resumeOffset = 0;
    m_position = 0;
    m_expectedEnd = -1;
}

// ---- http_file ---------------------------------------------------------

http_file::http_file(const wchar_t* agent, DWORD timeout, DWORD accessType, const wchar_t* proxy,
                     const wchar_t* bypass, DWORD sessionFlags)
    : inet_file(timeout), m_sharedUser(false) {
    INTERNET_VERSION_INFO version = {};
    DWORD size = sizeof(version);
    // This version answer selects the process-wide session; otherwise, or when the query fails,
    // the object opens one of its own.
    bool shared = wininet::InternetQueryOptionW(nullptr, INTERNET_OPTION_VERSION, &version, &size) &&
                  version.dwMinorVersion == 1;
    if (shared) {
        if (!g_sharedSession) {
            inet_session* created = new inet_session;
            // If two threads create the session at once, one pointer is stored and the loser
            // deletes its own, still unopened.
            if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&g_sharedSession), created,
                                                  nullptr) != nullptr)
                delete created;
        }
        // Opened before the copy is taken, because a copy holds the handle value of that moment.
        g_sharedSession->Open(agent, accessType, proxy, bypass, sessionFlags);
        m_session = *g_sharedSession;
        InterlockedIncrement(&g_sharedUsers);
        m_sharedUser = true;
    } else {
        OpenOwnSession(agent, accessType, proxy, bypass, sessionFlags);
    }
}

// A 404 is a completed request for WinINet; the status check turns it into a failure.
bool http_file::Wait(DWORD timeout, HANDLE event, bool keep) {
    return inet_file::Wait(timeout, event, keep) && CheckStatus();
}

// Passes 200 to 299, and also a request without a handle or a readable status; in the latter case
// AnswerStart gives -1 and the answer is refused there.
bool http_file::CheckStatus() {
    DWORD status = 0, size = sizeof(status);
    if (!m_handle ||
        !wininet::HttpQueryInfoW(m_handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
        (status >= 200 && status <= 299)) {
        ::SetLastError(0);
        return true;
    }
    SetLastErrorBoth(HttpStatusError(status));
    return false;
}

// Reads one header as text. One that does not fit in 128 characters makes the query fail, and out
// stays unchanged.
bool http_file::QueryText(DWORD what, zString& out) {
    wchar_t buffer[128];
    DWORD size = sizeof(buffer);
    if (!m_handle || !wininet::HttpQueryInfoW(m_handle, what, buffer, &size, nullptr)) return false;
    buffer[127] = 0;
    out = buffer;
    return true;
}

// Offset of the first byte the server sends: for status 206 the number from "bytes
// 1500-4999/5000", here 1500, and 0 for other statuses. With -1, for a range that cannot be read,
// AcceptAnswer refuses the answer.
LONGLONG http_file::AnswerStart() {
    DWORD status = 0, size = sizeof(status);
    if (!wininet::HttpQueryInfoW(m_handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return -1;
    if (status != 206) return 0;
    // "bytes N-M/T"
    zString range;
    if (!QueryText(HTTP_QUERY_CONTENT_RANGE, range)) return -1;
    const wchar_t* p = range.c_str();
    while (*p == L' ') ++p;
    if (_wcsnicmp(p, L"bytes", 5) != 0) return -1;
    return ParseDecimal(p + 5);
}

// Length of this answer's body, or -1 when the server does not announce it.
LONGLONG http_file::AnswerLength() {
    zString text;
    if (!QueryText(HTTP_QUERY_CONTENT_LENGTH, text)) return -1;
    return ParseDecimal(text.c_str());
}

// Size of the whole file, also after a resume. A result of -1 with last error 0 means the size is
// not known; with another error the request failed.
LONGLONG http_file::GetSize() {
    // A good answer stays for the reads that follow: closing a request
    // whose body still streams makes WinINet read the body to its end first,
    // which for a large file costs as much as the download itself.
    if (EnsureRequest()) {
        ::SetLastError(0);
        return m_expectedEnd;
    }
    DWORD error = m_lastError ? m_lastError : GetLastError();
    CloseRequest();
    ::SetLastError(error);
    return -1;
}

// A null time only asks whether the server gives a date. The request is closed afterwards, and the
// error is put back after that.
bool http_file::GetLastModified(FILETIME* time) {
    bool ok = false;
    DWORD error = 0;
    if (EnsureRequest()) {
        SYSTEMTIME st = {};
        DWORD size = sizeof(st);
        ok = wininet::HttpQueryInfoW(m_handle, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &st, &size,
                                     nullptr) != FALSE;
        if (ok && time) ok = SystemTimeToFileTime(&st, time) != FALSE;
        if (!ok) error = GetLastError();
    } else {
        error = m_lastError ? m_lastError : GetLastError();
    }
    CloseRequest();
    ::SetLastError(error);
    return ok;
}

// Moves the position without a request, except that FILE_END needs the size first: -100 on a file
// of 5000 gives 4900. A target behind the end is not refused here.
LONGLONG http_file::Seek(LONGLONG offset, int origin) {
    LONGLONG target = offset;
    if (origin == FILE_CURRENT) target += m_position;
    else if (origin == FILE_END) {
        LONGLONG size = GetSize();
        if (size < 0) return -1;
        target += size;
    }
    if (target < 0) {
        ::SetLastError(ERROR_NEGATIVE_SEEK);
        return -1;
    }
    // An open request at this position is kept for the next read.
    if (target == m_position) return target;
    CloseRequest();
    m_resumeOffset = target;
    m_position = target;
    m_expectedEnd = -1;
    return target;
}

// ---- ftp_file -------------------------------------------------------------

ftp_file::ftp_file(const wchar_t* agent, DWORD timeout, DWORD accessType, const wchar_t* proxy,
                   const wchar_t* bypass, DWORD sessionFlags)
    : inet_file(agent, timeout, accessType, proxy, bypass, sessionFlags) {
    // Makes SendRequest start the file again from 0 after a break.
    m_canResume = false;
}

bool ftp_file::Wait(DWORD timeout, HANDLE event, bool keep) { return inet_file::Wait(timeout, event, keep); }

// Takes the byte count from the completion value and writes it to the slot, where ReadLoop looks
// first.
bool ftp_file::OnRequestComplete(DWORD_PTR value) {
    DWORD* pending = m_pending;
    if (pending) {
        *pending = static_cast<DWORD>(value);
        m_completedCount = static_cast<DWORD>(value);
    }
    return true;
}

LONGLONG ftp_file::AnswerLength() {
    DWORD high = 0;
    ::SetLastError(0);
    DWORD low = wininet::FtpGetFileSize(m_handle, &high);
    // 0xFFFFFFFF can also be the low half of a real size, so only the last error, cleared before
    // the call, tells a failure.
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) return -1;
    // 0 is taken as not known: some WinINet versions answer 0 for every file,
    // and an empty file downloads the same either way.
    if (low == 0 && high == 0) return -1;
    // Example: high 1 and low 5 give 4294967301.
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low);
}

LONGLONG ftp_file::GetSize() {
    // The size of the open transfer; the request stays for the reads.
    if (!EnsureRequest()) return -1;
    return m_expectedEnd;
}

LONGLONG ftp_file::Seek(LONGLONG, int) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

bool ftp_file::GetLastModified(FILETIME*) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

// ---- helpers ---------------------------------------------------------------

bool IsFtpUrl(const wchar_t* url) { return StartsWithNoCase(url, L"ftp://"); }
// Does not match an https URL, which has an "s" where this prefix has the colon.
bool IsHttpUrl(const wchar_t* url) { return StartsWithNoCase(url, L"http://"); }
bool IsHttpsUrl(const wchar_t* url) { return StartsWithNoCase(url, L"https://"); }

// Ends the use of a file and, with the last counted user, removes the shared session. The file
// object itself is not deleted; its own copy of the session keeps the handle open until that goes
// too.
void ReleaseInternetFile(http_file* file) {
    if (!file) return;
    file->Reset();
    inet_session* shared = g_sharedSession;
    if (shared && shared->Handle() && file->m_sharedUser) {
        // Cleared so that a second call for the same file does not count it down again.
        file->m_sharedUser = false;
        if (InterlockedDecrement(&g_sharedUsers) == 0) {
            // Deletes the session only if the global pointer still names it, and clears that
            // pointer first.
            if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&g_sharedSession), nullptr,
                                                  shared) == shared)
                delete shared;
        }
    }
}

} // namespace tv
