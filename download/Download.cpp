/*
 * Brings one setup file to a local path. CDownload copies a UNC source on the calling thread; any
 * other source is normalized to a URL and handed to a DownloadJob on a worker thread while the
 * caller dispatches messages. The job opens the transfer, asks for its size, creates the target
 * and then reads and writes block by block, calling back into CDownload on the worker thread to
 * refresh the progress window. A cancel arrives through Abort or through the answer of OnProgress.
 * Once created, the target is deleted again unless the loop reached the end of the data without
 * error or cancel.
 */
#include "download/Download.h"

#include <commctrl.h>
#include <cwchar>
#include <vector>

#include "foundation/InternetFile.h"
#include "foundation/Log.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "ui/TvSetupDlg.h"

#define DLLOG(...) LogF(L"download", __LINE__, __VA_ARGS__)

namespace {

const DWORD kReadBlock = 65536;
const DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE;
const int kCreateAttempts = 4;
const DWORD kCreatePauseMs = 500;
const int kDeleteAttempts = 100;

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool HasKnownScheme(const wchar_t* text) {
    return tv::IsFtpUrl(text) || tv::IsHttpUrl(text) || tv::IsHttpsUrl(text);
}

// Where the authority (user part and host) of text begins and ends, with
// slashes or backslashes after the scheme.
void FindAuthority(const std::wstring& text, size_t& begin, size_t& end) {
    begin = 0;
    size_t colon = text.find(L':');
    if (colon != std::wstring::npos && colon > 0 && colon + 2 < text.size() && IsSeparator(text[colon + 1]) &&
        IsSeparator(text[colon + 2])) {
        bool letters = true;
        for (size_t i = 0; i < colon; ++i)
            if (!iswalpha(text[i])) letters = false;
        if (letters) begin = colon + 3;
    }
    // A user part may hold a backslash (domain\user): it ends at the last
    // "@" before the first slash, question mark or hash.
    size_t span = text.find_first_of(L"/?#", begin);
    if (span == std::wstring::npos) span = text.size();
    size_t at = text.rfind(L'@', span == 0 ? 0 : span - 1);
    size_t hostStart = (at != std::wstring::npos && at >= begin && at < span) ? at + 1 : begin;
    end = text.find_first_of(L"/\\?#", hostStart);
    if (end == std::wstring::npos) end = text.size();
}

// Sent from the worker thread, the message returns only after the window's own thread has handled
// it, so a dialog owned by the calling thread relies on the message loop in CDownload::Download.
void SendItemText(int item, const wchar_t* text) {
    if (IsWindow(g_ProgressDialog))
        SendDlgItemMessageW(g_ProgressDialog, item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void ReleaseTransfer(tv::inet_file* transfer, bool http) {
    if (http) tv::ReleaseInternetFile(static_cast<tv::http_file*>(transfer));
    else transfer->Reset();
    transfer->Release();
}

} // namespace

// ---- helpers ------------------------------------------------------------

bool IsUncPath(const wchar_t* text) {
    return text && wcslen(text) > 2 && text[0] == L'\\' && text[1] == L'\\';
}

void NormalizeUrl(const wchar_t* source, wchar_t* out) {
    out[0] = 0;
    if (!source) return;
    std::wstring text(source);
    size_t begin = 0, end = 0;
    FindAuthority(text, begin, end);
    if (begin >= 2) text[begin - 1] = text[begin - 2] = L'/';
    for (size_t i = end; i < text.size(); ++i)
        if (text[i] == L'\\') text[i] = L'/';
    if (text.size() > 6 && !HasKnownScheme(text.c_str())) text = L"http://" + text;
    if (text.size() >= kNormalizedUrlChars) return; // never a cut URL
    wmemcpy(out, text.c_str(), text.size() + 1);
}

void DeleteFileRetry(const wchar_t* path) {
    // The attempts follow each other without a pause, and a file that does not exist uses up all
    // 100. The caller is not told when the last one fails.
    for (int i = 0; i < kDeleteAttempts; ++i)
        if (DeleteFileW(path)) return;
}

// ---- OutputFile, TempFileGuard -----------------------------------------

bool OutputFile::Create(const wchar_t* path, HANDLE abort) {
    Close();
    m_path = path ? path : L"";
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        if (attempt > 0) {
            if (abort ? WaitForSingleObject(abort, kCreatePauseMs) == WAIT_OBJECT_0 : (Sleep(kCreatePauseMs), false))
                break;
        }
        // Existing content is lost as soon as this succeeds. Others may read the file while the
        // handle is open, but not write or delete it.
        m_handle = CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle != INVALID_HANDLE_VALUE) return true;
        DLLOG(L"Cannot create '%s' (error %lu), attempt %d", m_path.c_str(), GetLastError(), attempt + 1);
    }
    return false;
}

int OutputFile::Write(const void* buffer, DWORD count) {
    DWORD written = 0;
    if (!WriteFile(m_handle, buffer, count, &written, nullptr)) return -1;
    return static_cast<int>(written);
}

bool OutputFile::Truncate() {
    LONG high = 0;
    if (SetFilePointer(m_handle, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return false;
    return SetEndOfFile(m_handle) != FALSE;
}

void OutputFile::Close() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

TempFileGuard::~TempFileGuard() {
    if (m_delete && !m_path.empty()) DeleteFileRetry(m_path.c_str());
}

// ---- DownloadJob -----------------------------------------------------------

DownloadJob::DownloadJob(IDownloadProgressHandler* handler, const zpath& url)
    : m_handler(handler), m_url(url), m_abort(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_aborted(0),
      m_timeout(30000), m_errorDialogs(false) {}

DownloadJob::~DownloadJob() {
    if (m_abort) CloseHandle(m_abort);
}

void DownloadJob::Abort() {
    // The flag is set before the event, so a wait that the event ends finds Aborted() true and Run
    // can treat it as a cancel instead of an error. The event is manual-reset and stays set for
    // later waits.
    InterlockedExchange(&m_aborted, 1);
    if (m_abort) SetEvent(m_abort);
}

// The flag, not the event: asking the event costs a round trip to the
// system for every block.
bool DownloadJob::Aborted() const { return m_aborted != 0; }

HRESULT DownloadJob::Run(const zString& target) {
    DownloadStatus status = {0, 0, -1};
    const wchar_t* url = m_url.c_str();
    const zString shown = tv::UrlWithoutCredentials(url);
    const bool ftp = tv::IsFtpUrl(url);
    zString headers;
    // The page a request comes from is the file itself; never with credentials.
    if (tv::IsHttpUrl(url) || ftp) headers.Format(L"Referer: %s", shown.c_str());

    tv::inet_file* transfer;
    if (ftp) transfer = new tv::ftp_file(L"oxplayer", m_timeout, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    else transfer = new tv::http_file(L"oxplayer", m_timeout, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    transfer->SetAbortEvent(m_abort);
    transfer->SetErrorDialogs(m_errorDialogs);

    if (!transfer->OpenUrl(url, headers.empty() ? nullptr : headers.c_str(), kRequestFlags)) {
        status.result = HRESULT_FROM_WIN32(GetLastError());
        DLLOG(L"Cannot open '%s': 0x%08lx", shown.c_str(), static_cast<unsigned long>(status.result));
        m_handler->OnError(&status);
        ReleaseTransfer(transfer, !ftp);
        return status.result;
    }

    // For HTTP this sends the request (with its retries).
    LONGLONG total = transfer->GetSize();
    DWORD sizeError = total < 0 ? GetLastError() : 0;
    // A cancel returns the untouched result 0, so CDownload::Download answers TRUE.
    if (Aborted()) {
        ReleaseTransfer(transfer, !ftp);
        return status.result;
    }
    status.totalBytes = total;
    m_handler->OnStart(&status);
    // An unknown length is no failure (the data then runs to its end); an
    // error status or a request that could not be made is, with its own code.
    if (total < 0 && sizeError != 0) {
        status.result = HRESULT_FROM_WIN32(sizeError);
        DLLOG(L"No answer from '%s': 0x%08lx", shown.c_str(), static_cast<unsigned long>(status.result));
        m_handler->OnError(&status);
        ReleaseTransfer(transfer, !ftp);
        return status.result;
    }

    OutputFile out;
    // Creating the target only now leaves an older file of that name intact when the server gives
    // no answer.
    if (!out.Create(target.c_str(), m_abort)) {
        if (Aborted()) {
            ReleaseTransfer(transfer, !ftp);
            return status.result;
        }
        status.result = HRESULT_FROM_WIN32(GetLastError());
        DLLOG(L"Cannot create the target: 0x%08lx", static_cast<unsigned long>(status.result));
        m_handler->OnError(&status);
        ReleaseTransfer(transfer, !ftp);
        return status.result;
    }
    // Set up after Create has succeeded, so a file that could not be opened is not deleted.
    TempFileGuard guard(target.c_str());

    std::vector<BYTE> buffer(kReadBlock);
    bool cancelled = false, failed = false;
    unsigned restarts = transfer->RestartCount();
    for (;;) {
        DWORD count = 0;
        bool ok = transfer->ReadWithRetry(buffer.data(), kReadBlock, &count);
        DWORD error = ok ? 0 : GetLastError();
        // Checked before the read's own result, because an abort may make a waiting read fail and
        // that must not be reported as an error.
        if (Aborted()) {
            cancelled = true;
            break;
        }
        bool written = true;
        // The server sent the file from its start again.
        if (transfer->RestartCount() != restarts) {
            restarts = transfer->RestartCount();
            DLLOG(L"'%s' starts again at byte 0", shown.c_str());
            status.bytesDone = 0;
            // Example: after 300000 bytes the transfer restarts and delivers 65536. The file is
            // emptied, the block lands at offset 0 and bytesDone becomes 65536; without this the
            // new start would follow the old bytes.
            if (!out.Truncate()) written = false;
        }
        // Bytes a failed read delivered are written too: the next round goes
        // on after them.
        if (written && count > 0) {
            int n = out.Write(buffer.data(), count);
            written = n > 0 && static_cast<DWORD>(n) == count;
            if (written) status.bytesDone += count;
        }
        if (!ok || !written) {
            if (ok) error = GetLastError();
            // A short write may leave no error code, and HRESULT_FROM_WIN32(0) would mean success,
            // so ERROR_WRITE_FAULT takes its place.
            status.result = HRESULT_FROM_WIN32(error ? error : ERROR_WRITE_FAULT);
            DLLOG(L"Transfer of '%s' failed after %I64d bytes: 0x%08lx", shown.c_str(), status.bytesDone,
                  static_cast<unsigned long>(status.result));
            m_handler->OnError(&status);
            // Each round has had its retries already.
            failed = true;
            break;
        }
        // Also asked after the final empty read: a cancel at that point still discards the
        // complete file.
        if (m_handler->OnProgress(&status) != 1) {
            cancelled = true;
            break;
        }
        if (count == 0) break;
    }
    buffer = std::vector<BYTE>();
    // Must come before guard is destroyed: the handle does not share delete access, so an open one
    // would make DeleteFileRetry fail.
    out.Close();
    ReleaseTransfer(transfer, !ftp);
    if (!cancelled && !failed && status.result == 0) guard.Commit();
    if (cancelled) DLLOG(L"Download of '%s' cancelled", shown.c_str());
    m_handler->OnComplete(&status);
    return status.result;
}

// ---- CDownload ---------------------------------------------------------------

CDownload::CDownload(SetupSettings& settings)
    : m_settings(settings), m_calculator(&settings), m_lastTimeLeftTick(0), m_job(nullptr), m_lastResult(0),
      m_timeout(30000) {}

CDownload::~CDownload() { delete m_job; }

DWORD WINAPI CDownload::ThreadProc(LPVOID param) {
    CDownload* self = static_cast<CDownload*>(param);
    return static_cast<DWORD>(self->m_job->Run(self->m_target));
}

BOOL CDownload::Download(const wchar_t* source, const wchar_t* target) {
    if (!source) source = L"";
    if (!target) target = L"";
    // This path has no worker, progress or cancel, overwrites an existing target and leaves
    // m_lastResult as it was.
    if (IsUncPath(source)) {
        BOOL copied = CopyFileW(source, target, FALSE);
        DLLOG(L"Copy of '%s' to '%s': %d", source, target, copied);
        return copied;
    }
    wchar_t url[kNormalizedUrlChars];
    NormalizeUrl(source, url);
    m_url = url;
    m_target = target;
    m_lastResult = 0;
    DLLOG(L"Downloading '%s' to '%s'", tv::UrlWithoutCredentials(url).c_str(), target);
    if (m_url.empty()) {
        m_lastResult = HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL);
        DLLOG(L"The source is too long for a URL");
        return FALSE;
    }
    delete m_job;
    m_job = new DownloadJob(this, zpath(m_url.c_str()));
    m_job->SetTimeout(m_timeout);
    // No dialog at all in a silent or automatic run.
    m_job->SetErrorDialogs(!m_settings.GetSilent() && !m_settings.GetAutomatic());
    // The worker reads m_job and m_target without a lock, so both must be complete before this
    // call and stay unchanged until the thread has ended.
    HANDLE thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    if (!thread) {
        m_lastResult = HRESULT_FROM_WIN32(GetLastError());
        DLLOG(L"Cannot start the download thread: 0x%08lx", static_cast<unsigned long>(m_lastResult));
        delete m_job;
        m_job = nullptr;
        return FALSE;
    }
    bool aborted = false, waitFailed = false;
    for (;;) {
        // Cancel in the progress window sets the flag while we dispatch.
        if (!aborted && g_Cancelled) {
            m_job->Abort();
            aborted = true;
        }
        // Wakes for the thread's end or for new input. The queue must be emptied below before the
        // next wait, since input already seen by PeekMessageW does not wake it; the next round
        // then looks at g_Cancelled again.
        DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            continue;
        }
        // The job must not go while the worker still uses it.
        waitFailed = true;
        m_job->Abort();
        WaitForSingleObject(thread, INFINITE);
        break;
    }
    // E_FAIL stays when the wait failed or the exit code cannot be fetched. Otherwise the code is
    // Run's HRESULT with its bits unchanged, so a negative value is a failure and a cancel's 0
    // gives TRUE.
    DWORD code = static_cast<DWORD>(E_FAIL);
    if (!waitFailed) GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    delete m_job;
    m_job = nullptr;
    m_lastResult = static_cast<HRESULT>(code);
    DLLOG(L"Download result 0x%08lx%s", static_cast<unsigned long>(code), aborted ? L" (cancelled)" : L"");
    return !waitFailed && m_lastResult >= 0;
}

int CDownload::OnStart(DownloadStatus* status) {
    TvSetupDlg::SetProgress(0);
    m_calculator.Start(status->totalBytes);
    m_lastTimeLeftTick = 0;
    return 1;
}

int CDownload::OnProgress(DownloadStatus* status) {
    DWORD percent = 0, rate = 0, left = 0;
    m_calculator.Update(status->bytesDone, &percent, &rate, &left);
    // No time left to tell while the total is unknown.
    zString timeLeft = status->totalBytes >= 0 && rate ? m_calculator.TimeLeftText(left) : zString();
    DWORD now = GetTickCount();
    // The unsigned difference stays right when GetTickCount wraps to 0. The time left is refreshed
    // about once a second at most, the amount after every block.
    if (now - m_lastTimeLeftTick > 1000) {
        SendItemText(IDC_TIME_LEFT, timeLeft.c_str());
        m_lastTimeLeftTick = now;
    }
    zString amount = m_calculator.SizeSpeedText(rate, status->bytesDone, status->totalBytes);
    SendItemText(IDC_AMOUNT, amount.c_str());
    // A nonzero answer from SetProgress becomes 2, which Run takes as a cancel.
    return TvSetupDlg::SetProgress(static_cast<int>(percent)) ? 2 : 1;
}

int CDownload::OnError(DownloadStatus*) { return 1; }

// Runs after a failure or a cancel in the read loop too, so the 100 set here does not mean
// success.
int CDownload::OnComplete(DownloadStatus*) {
    TvSetupDlg::SetProgress(100);
    SendItemText(IDC_TIME_LEFT, L"");
    SendItemText(IDC_AMOUNT, L"");
    return 1;
}
