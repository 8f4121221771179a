#pragma once
// Reading one URL through WinINet in asynchronous mode.
//
// Every object is the context of its own WinINet handles: the status callback
// (WinINet's threads) only records the handle and the error and signals an
// event; the calling thread waits for that event with a time-out while it
// keeps dispatching its messages. Each live WinINet handle holds one
// reference on its object, dropped when WinINet reports the handle closing,
// so no callback and no late read ever reaches a destroyed object.
//
// Failures travel as Win32 codes in the thread's last error (and in
// LastError()); an HTTP status outside 200-299 is the code
// 0x80040000 | (status + 0xD3C0) (404 gives 0x8004D554), see HttpStatusError.
//
// Resuming: after a failed round a read asks for the rest with
// "Range: bytes=N-". Only a 206 answer starting at N continues the data; any
// other success answer (a server that ignores Range, and every FTP answer)
// starts the file again at byte 0, which RestartCount() tells the reader.
// A body that ends before its announced length is a failure (12030), so a
// short file is never taken for a whole one.
#include <windows.h>
#include <wininet.h>
#include <memory>
#include <vector>

#include "foundation/zString.h"

namespace tv {

// The code of an HTTP status outside 200-299.
inline DWORD HttpStatusError(DWORD status) { return 0x80040000u | (status + 0xD3C0u); }
// The status behind such a code, or 0 for any other code.
DWORD HttpStatusOfError(DWORD code);
// Whether a failure is worth another try: time-outs, resets and early ends,
// HTTP 408, 429 and 5xx. Certificate errors, refused connections, other
// statuses and a cancel are not.
bool IsTransientError(DWORD code);

// Whether the server asks for a login: HTTP 401 and 407, and a password
// WinINet was told is wrong.
bool IsLoginError(DWORD code);

// The URL with its user name and password removed ("http://host/..." for
// "http://user:pw@host/..."), for logs, messages and Referer headers.
zString UrlWithoutCredentials(const wchar_t* url);

// URL_COMPONENTSW with a buffer of its own for each part.
struct UrlParts {
    URL_COMPONENTSW parts;
    std::vector<wchar_t> scheme, host, user, password, path, extra;
    // False with the thread's last error when the URL cannot be cracked.
    bool Crack(const wchar_t* url, DWORD flags = 0);
};

class wininet_async_handle {
public:
    explicit wininet_async_handle(DWORD timeout = 30000);
    wininet_async_handle(const wininet_async_handle&) = delete;
    wininet_async_handle& operator=(const wininet_async_handle&) = delete;

    virtual LONG AddRef();
    // The count after the decrement; the object is destroyed at 0. When only
    // the handle's own reference is left the handle is closed.
    virtual LONG Release();
    // Waits for an asynchronous operation that answered ERROR_IO_PENDING
    // (GetLastError() 0 answers true at once, any other code false). Ends
    // after timeout ms with ERROR_INTERNET_TIMEOUT (the handle is closed
    // unless keep), or at the abort event with ERROR_INTERNET_OPERATION_CANCELLED.
    virtual bool Wait(DWORD timeout, HANDLE event, bool keep);
    virtual bool OnRequestComplete(DWORD_PTR value);

    HINTERNET Handle() const { return m_handle; }
    DWORD LastError() const { return m_lastError; }
    HANDLE RequestCompleteEvent() const { return m_requestComplete; }
    DWORD Timeout() const { return m_timeout; }
    // A manual-reset event that, once set, ends every wait (null: none).
    void SetAbortEvent(HANDLE event) { m_abort = event; }
    HANDLE AbortEvent() const { return m_abort; }

    // Closes the handle; the object lives on until WinINet reports it closing.
    void CloseHandle();
    // Clears the request-complete event before an asynchronous call.
    void ArmRequestComplete();
    // Keeps the object alive for an asynchronous call that reports to it: a
    // wait that ends early (an abort, a time-out) does not end the call, and
    // its late callbacks must not find the object gone. The call's
    // completion drops the hold; DropHoldIfAnswered drops it when the call
    // answered at once instead (answered: no ERROR_IO_PENDING).
    void HoldForCompletion();
    void DropHoldIfAnswered(bool answered);

    static void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                        DWORD infoLength);

protected:
    bool IsClosing(HINTERNET handle) const;
    virtual ~wininet_async_handle();
    void SetLastErrorBoth(DWORD code) {
        m_lastError = code;
        ::SetLastError(code);
    }

    HINTERNET volatile m_handle;
    volatile DWORD m_lastError;
    HANDLE m_requestComplete;
    volatile LONG m_refs;
    volatile LONG m_handleRefs; // references held by live WinINet handles
    DWORD m_timeout;
    HANDLE m_abort;
    // Handles closed but not yet reported closing: their completions are stale.
    static const int kClosingSlots = 8;
    HINTERNET volatile m_closing[kClosingSlots];
    // Set when a close was not reported at once: a late read may still land
    // in the current read buffer, so the next read takes a fresh one.
    bool m_unconfirmedClose;
    // Set with the request-complete event: a completion has been reported
    // since the event was last cleared.
    volatile LONG m_signalled;
    volatile LONG m_completionHeld;
};

// A shared WinINet session handle; copies share the handle, the last one
// closes it.
class inet_session {
public:
    inet_session();
    inet_session(const inet_session& other);
    inet_session& operator=(const inet_session& other);
    virtual ~inet_session();
    // InternetOpenW with INTERNET_FLAG_ASYNC added; true for a handle.
    bool Open(const wchar_t* agent, DWORD accessType, const wchar_t* proxy, const wchar_t* bypass, DWORD flags);
    HINTERNET Handle() const { return m_handle; }

private:
    void Drop();
    HINTERNET m_handle;
    volatile LONG* m_count;
};

class inet_file : public wininet_async_handle {
public:
    // Own session, opened at once.
    inet_file(const wchar_t* agent, DWORD timeout, DWORD accessType, const wchar_t* proxy, const wchar_t* bypass,
              DWORD sessionFlags);

    // Installs the status callback, keeps the headers and flags and
    // canonicalizes the URL; sends nothing yet.
    bool OpenUrl(const wchar_t* url, const wchar_t* headers, DWORD flags);
    // Fills the buffer unless the data ends; read is the count delivered in
    // every case. Transient failures are retried (RetryLimit times) from
    // where the data stopped.
    bool ReadWithRetry(void* buffer, DWORD size, DWORD* read);

    // The new position, or -1 (not offered, or a negative position).
    virtual LONGLONG Seek(LONGLONG offset, int origin) = 0;
    // The size in bytes, -1 when not known: the last error is then 0 for an
    // answer without a length, else why there is no answer. The request
    // made for it stays open for the reads.
    virtual LONGLONG GetSize() = 0;
    virtual bool GetLastModified(FILETIME* time) = 0;
    // ERROR_INTERNET_FORCE_RETRY when the last failure is worth another try,
    // else ERROR_CANCELLED. With error dialogs allowed, a request for a login
    // shows the system's password dialog instead: retry with what the user
    // entered (OK), else ERROR_CANCELLED, also as LastError(). No other
    // failure shows a dialog. The thread's last error is kept.
    virtual DWORD ReportError();
    // Whether ReportError may show the password dialog (an interactive run);
    // off unless set.
    void SetErrorDialogs(bool allowed) { m_errorDialogs = allowed; }
    virtual bool CheckStatus();
    virtual HINTERNET Open(HINTERNET session, const wchar_t* url, const wchar_t* headers, DWORD headersLength,
                           DWORD flags, DWORD_PTR context);

    // Frees the URL buffers, releases the connection, closes the request;
    // resume offset and position back to 0.
    void Reset();
    // Closes the request, keeping the resume offset and position.
    void CloseRequest();

    // Bytes per second measured over the transfer (see ChunkSize).
    DWORD TransferRate();
    // How many bytes the next InternetReadFile asks for, at most left.
    DWORD ChunkSize(DWORD left);

    const zString& Url() const { return m_url; }
    LONGLONG Position() const { return m_position; }
    LONGLONG ResumeOffset() const { return m_resumeOffset; }
    // Where the current answer ends (resume offset + its length), -1 unknown.
    LONGLONG ExpectedEnd() const { return m_expectedEnd; }
    // How often an answer started the file again at byte 0.
    unsigned RestartCount() const { return m_restarts; }
    DWORD RequestFlags() const { return m_requestFlags; }
    int RetryLimit() const { return m_retryLimit; }
    void SetRetryLimit(int limit) { m_retryLimit = limit; }
    // Clock of the rate measurement, in ticks of CounterFrequency().
    typedef ULONGLONG (*Clock)();
    void SetClock(Clock clock, ULONGLONG frequency);

protected:
    // A session shared with others (http_file).
    inet_file(DWORD timeout);
    ~inet_file() override;

    bool SendRequest(bool resume);
    bool EnsureRequest();
    bool ReadLoop(BYTE* buffer, DWORD size, DWORD* got);
    bool OnRequestComplete(DWORD_PTR value) override;
    // After a successful answer: its length and whether it continues at the
    // resume offset (false: the data starts again at 0).
    // Where the data of the answer just received starts (0 for a whole
    // file), -1 when the answer cannot be placed; and its length, -1 unknown.
    virtual LONGLONG AnswerStart() { return 0; }
    virtual LONGLONG AnswerLength() { return -1; }
    bool AcceptAnswer();
    ULONGLONG Now() const;
    void OpenOwnSession(const wchar_t* agent, DWORD accessType, const wchar_t* proxy, const wchar_t* bypass,
                        DWORD flags);

    inet_session m_session;
    zString m_url;
    zString m_extraHeaders;
    zString m_headerText;
    LONGLONG m_resumeOffset;
    LONGLONG m_position;
    LONGLONG m_expectedEnd;
    DWORD m_requestFlags;
    DWORD m_rateBytes, m_rateCarry, m_rateMs;
    DWORD m_windowBytes, m_windowCarry, m_windowMs;
    DWORD m_rateReads; // reads measured since OpenUrl
    DWORD m_windowStart;
    int m_retryLimit;
    int m_retryCounter;
    DWORD m_autodialFlags;
    ULONGLONG m_frequency;
    bool m_performanceCounter;
    Clock m_clock;
    HWND m_owner;        // of the error dialog
    bool m_errorDialogs; // see SetErrorDialogs
    bool m_resendSame;   // the retry sends the open request again
    wininet_async_handle* m_connection;
    zString m_connectedHost;
    bool m_canResume;
    unsigned m_restarts;
    // The buffer and count every InternetReadFile writes into: owned here, so
    // a read that completes after a time-out never writes into the caller's
    // memory. Buffers that a late read may still reach are kept until the end.
    struct ReadSlot {
        std::vector<BYTE> data;
        DWORD count = 0;
    };
    std::vector<std::unique_ptr<ReadSlot>> m_slots;
    DWORD* volatile m_pending;
    // The count of the read in flight as it stood when its completion was
    // reported: Wine's InternetReadFile clears the count after starting a
    // pending read, which can come after the read has already completed.
    volatile DWORD m_completedCount;
};

class http_file : public inet_file {
public:
    http_file(const wchar_t* agent, DWORD timeout, DWORD accessType, const wchar_t* proxy, const wchar_t* bypass,
              DWORD sessionFlags);

    LONGLONG Seek(LONGLONG offset, int origin) override;
    LONGLONG GetSize() override;
    bool GetLastModified(FILETIME* time) override;
    bool Wait(DWORD timeout, HANDLE event, bool keep) override;
    bool CheckStatus() override;

    // Whether this object counts as a user of the process-wide session.
    bool UsesSharedSession() const { return m_sharedUser; }

protected:
    LONGLONG AnswerStart() override;
    LONGLONG AnswerLength() override;

private:
    friend void ReleaseInternetFile(http_file* file);
    bool QueryText(DWORD what, zString& out);
    bool m_sharedUser;
};

class ftp_file : public inet_file {
public:
    ftp_file(const wchar_t* agent, DWORD timeout, DWORD accessType, const wchar_t* proxy, const wchar_t* bypass,
             DWORD sessionFlags);

    // Seeking is not offered: -1.
    LONGLONG Seek(LONGLONG offset, int origin) override;
    // The size of the open file (FtpGetFileSize), -1 when not known (also
    // when it answers 0: Wine's does for every file).
    LONGLONG GetSize() override;
    // Not offered (the server's listing cannot be read in asynchronous mode
    // here): false with ERROR_NOT_SUPPORTED.
    bool GetLastModified(FILETIME* time) override;
    bool Wait(DWORD timeout, HANDLE event, bool keep) override;
    bool OnRequestComplete(DWORD_PTR value) override;

protected:
    LONGLONG AnswerLength() override;
};

bool IsFtpUrl(const wchar_t* url);
bool IsHttpUrl(const wchar_t* url);
bool IsHttpsUrl(const wchar_t* url);

// Resets the file and gives back its share of the process-wide session.
void ReleaseInternetFile(http_file* file);

} // namespace tv
