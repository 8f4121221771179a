#pragma once
// Fetching one setup file from the web ("http://", "https://", "ftp://") or
// a UNC share into a local path.
//
// A web transfer runs on a worker thread of its own (the only thread the
// launcher makes) while the calling thread keeps dispatching its messages;
// the worker reports through IDownloadProgressHandler, which CDownload
// implements by updating the progress window: the bar, the time left
// (item 1004) and the size and rate (item 1005).
//
// Outcome of CDownload::Download:
//   TRUE   the file is complete under the target path, or the user cancelled
//          (g_Cancelled is set; no file is left under the target path);
//   FALSE  the transfer failed; nothing is left under the target path.
// A body shorter than its announced length, an error status, a certificate
// error or a target that cannot be written is a failure, never a file.
#include <windows.h>

#include "download/ProgressCalculator.h"
#include "foundation/zString.h"
#include "foundation/zpath.h"

class SetupSettings;

namespace tv {
class inet_file;
}

struct DownloadStatus {
    HRESULT result;      // 0 until a failure is reported
    LONGLONG bytesDone;  // running sum of bytes written
    LONGLONG totalBytes; // the transfer's size, -1 when not known
};

class IDownloadProgressHandler {
public:
    // Once the size is known. The answer is ignored.
    virtual int OnStart(DownloadStatus* status) = 0;
    // After each block written, and once more after the last read:
    // 1 = go on, anything else = cancel.
    virtual int OnProgress(DownloadStatus* status) = 0;
    // A step failed (status->result says how): 1 = go on, else stop.
    virtual int OnError(DownloadStatus* status) = 0;
    // At the end of every transfer that reached the read loop. Ignored.
    virtual int OnComplete(DownloadStatus* status) = 0;
    virtual ~IDownloadProgressHandler() {}
};

// The worker's side of one download.
class DownloadJob {
public:
    DownloadJob(IDownloadProgressHandler* handler, const zpath& url);
    ~DownloadJob();
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    // Fetches the URL into target: the job's HRESULT (0, also after a
    // cancel; else the last failure's). The target is created only once the
    // transfer has answered, and kept only when the transfer is complete.
    HRESULT Run(const zString& target);
    // Stops a running Run as a cancel, from any thread, at once (also in the
    // middle of a network wait).
    void Abort();
    bool Aborted() const;
    // Milliseconds every network wait may last (30000).
    void SetTimeout(DWORD ms) { m_timeout = ms; }
    // An interactive run: a server that asks for a login may show the
    // system's password dialog (see tv::inet_file::ReportError). Off unless set.
    void SetErrorDialogs(bool allowed) { m_errorDialogs = allowed; }

private:
    IDownloadProgressHandler* m_handler;
    zpath m_url;
    HANDLE m_abort;       // ends the network waits
    volatile LONG m_aborted; // the same, for the checks between blocks
    DWORD m_timeout;
    bool m_errorDialogs;
};

class CDownload : public IDownloadProgressHandler {
public:
    explicit CDownload(SetupSettings& settings);
    ~CDownload() override;
    CDownload(const CDownload&) = delete;
    CDownload& operator=(const CDownload&) = delete;

    // source: URL or UNC path; target: local path (null = empty). See the
    // header comment for the outcome. May be called again for a retry.
    BOOL Download(const wchar_t* source, const wchar_t* target);
    // The worker thread: runs the job, the HRESULT is the exit code.
    static DWORD WINAPI ThreadProc(LPVOID self);

    int OnStart(DownloadStatus* status) override;
    int OnProgress(DownloadStatus* status) override;
    int OnError(DownloadStatus* status) override;
    int OnComplete(DownloadStatus* status) override;

    // The HRESULT of the last web download (0 after success or a cancel).
    HRESULT LastResult() const { return m_lastResult; }
    // The network time-out of later downloads (30000 ms).
    void SetTimeout(DWORD ms) { m_timeout = ms; }

private:
    SetupSettings& m_settings;
    ProgressCalculator m_calculator;
    DWORD m_lastTimeLeftTick;
    zString m_url;
    zString m_target;
    DownloadJob* m_job;
    HRESULT m_lastResult;
    DWORD m_timeout;
};

// The target's handle; closed on destruction.
class OutputFile {
public:
    OutputFile() : m_handle(INVALID_HANDLE_VALUE) {}
    ~OutputFile() { Close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Up to 4 attempts 500 ms apart (a file another program holds for a
    // moment); abort, when set, ends the pauses. True for a handle.
    bool Create(const wchar_t* path, HANDLE abort = nullptr);
    // Bytes written, or -1 when WriteFile fails.
    int Write(const void* buffer, DWORD count);
    // Back to an empty file (the transfer started again at byte 0).
    bool Truncate();
    void Close();
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
    zString m_path;
};

// Deletes the target on destruction unless Commit was called.
class TempFileGuard {
public:
    explicit TempFileGuard(const wchar_t* path) : m_path(path ? path : L""), m_delete(true) {}
    ~TempFileGuard();
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Commit() { m_delete = false; }

private:
    zString m_path;
    bool m_delete;
};

// The source as a URL in a buffer of 1024 characters: backslashes become
// slashes except inside the user part (domain\user@host), and a source of
// more than 6 characters without "ftp://", "http://" or "https://" gets
// "http://" in front. A source too long for the buffer gives "".
void NormalizeUrl(const wchar_t* source, wchar_t* out);
const size_t kNormalizedUrlChars = 1024;
// Longer than 2 characters and begins with two backslashes.
bool IsUncPath(const wchar_t* text);
// DeleteFileW up to 100 times, stopping at the first success.
void DeleteFileRetry(const wchar_t* path);
