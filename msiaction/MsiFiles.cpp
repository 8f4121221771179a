// Getting the setup files from where "Setup.INI" says they lie: beside the
// launcher, in the setup stream, on the web, or already in the temporary
// folder.
//
// Downloaded files are checked before anything runs or installs them.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include "foundation/SetupUtils.h"
#include "launcher/DeleteAction.h"
#include "download/Authenticode.h"
#include "download/SignatureCommand.h"
#include "download/Download.h"
#include "ui/TvSetupDlg.h"
#include <initializer_list>
#include <vector>

namespace {


// Sum of the folder texts seen by ExtractResourceCallback: keeps the
// deletion-list keys of same-named resources apart.
DWORD g_ResourceCounter = 0;

// "%1" to "%9" of a localized text replaced by the inserts; nothing else
// in the text is read as a format.
zString FillNumberedInserts(const zString& text, std::initializer_list<const wchar_t*> inserts) {
    std::vector<const wchar_t*> list(inserts);
    zString out;
    // With the text "%1 (%2 of %3)" and the inserts "a.cab", "2" and "3" the result is "a.cab (2
    // of 3)". A number beyond the inserts given, such as "%4" here, is copied as it stands.
    // Inserted text is not scanned again, so a file name that itself holds "%2" comes through
    // unchanged.
    for (size_t i = 0; i < text.length(); ++i) {
        if (text[i] == L'%' && i + 1 < text.length() && text[i + 1] >= L'1' && text[i + 1] <= L'9' &&
            size_t(text[i + 1] - L'1') < list.size()) {
            out += list[text[i + 1] - L'1'];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The answer of a signature check: TRUE for 0; otherwise the run's result
// is 1621 (silent) or the check's code, which an interactive run shows.
BOOL SignatureVerdict(const wchar_t* file, DWORD r) {
    if (r == 0) return TRUE;
    if (!msiglue::IsUIAllowed()) {
        g_ResultCode = kSignatureNotTrusted;
    } else {
        g_ResultCode = r;
        // The message shows the part behind the last backslash; a null file is shown as an empty
        // name.
        const wchar_t* slash = file ? wcsrchr(file, L'\\') : nullptr;
        ReportError(r, slash ? slash + 1 : (file ? file : L""));
    }
    return FALSE;
}

} // namespace

// Reads a 64-bit byte count written as two decimal halves, "high;low". "0;1048576" is 1 MB, and
// "1;5" is 4294967296 + 5 = 4294967301. The first wcstoul stops at the semicolon by itself. Null
// text or text without a semicolon gives 0, which GetFile then treats as a size of nothing.
ULONGLONG ParseCabsSize(const wchar_t* text) {
    const wchar_t* semicolon = text ? wcschr(text, L';') : nullptr;
    if (!semicolon) return 0;
    ULONGLONG high = wcstoul(text, nullptr, 10) & 0xFFFFFFFFull;
    ULONGLONG low = wcstoul(semicolon + 1, nullptr, 10) & 0xFFFFFFFFull;
    return (high << 32) | low;
}

// Returns the part behind the last slash, so "packs/v2/data.cab" gives "data.cab"; a backslash
// counts only when there is no slash at all. An empty result means the name was refused, for
// instance because a query or fragment follows it. DownloadFiles relies on that to stop before it
// builds a target path.
zString UrlFileName(const zString& url) {
    size_t cut = url.ReverseFind(L'/');
    if (cut == zString::npos) cut = url.ReverseFind(L'\\');
    zString name = cut == zString::npos ? url : url.Mid(cut + 1);
    if (name.Find(L'?') != zString::npos || name.Find(L'#') != zString::npos) return zString();
    return IsPlainEntryName(name.c_str()) ? name : zString();
}

zString CopyString(const STREAM_ENTRY& entry) { return entry.name; }

// The folder pointer must be a terminated wide string. On success outPath holds the target and the
// file is already on the deletion list, before its content is written. A false return leaves both
// the counter and the list alone.
bool ExtractResourceCallback(STREAM_ENTRY* entry, void* folder, zString& outPath) {
    const wchar_t* destination = static_cast<const wchar_t*>(folder);
    zString name = CopyString(*entry);
    if (!MakeEntryOutputPath(destination, name.c_str(), outPath)) {
        MSILOG(L"Resource '%s' is not a plain file name: not extracted", name.c_str());
        return false;
    }
    // The sum carries on from call to call and is never reset here. For the folder "C:\T" the
    // characters add 67 + 58 + 92 + 84 = 301, so "a.dll" gets the key "a.dll301" the first time
    // and "a.dll602" the second.
    for (const wchar_t* p = destination; *p; ++p) g_ResourceCounter += *p;
    wchar_t number[16];
    _snwprintf(number, 16, L"%lu", static_cast<unsigned long>(g_ResourceCounter));
    number[15] = 0;
    zString key = name;
    key += number;
    DeleteAction().AddFileWithKey(outPath.c_str(), key.c_str());
    MSILOG(L"Extracting resource: %s", outPath.c_str());
    return true;
}

// Success needs more than the session's word: the name must be plain and the file must be found in
// the temporary folder afterwards. When the session itself reports failure, this method sets no
// result code and leaves out untouched.
BOOL MsiAction::ExtractFile(const wchar_t* name, zString& out, BOOL report, BOOL force) {
    if (!m_session->ExtractFile(name, report != FALSE, force != FALSE, nullptr, true)) return FALSE;
    // The joined fallback path only serves the error message, since a name that is not plain fails
    // the next test anyway.
    if (!MakeEntryOutputPath(g_TempFolder, name, out)) out = JoinPath(zString(g_TempFolder), zString(name));
    if (!IsPlainEntryName(name) || !PathExists(out.c_str(), 4)) {
        g_ResultCode = 1155;
        if (report) ReportError(1155, out.c_str());
        return FALSE;
    }
    return TRUE;
}

// The path goes both ways: with override set it brings in the URL to download, and on success it
// carries out where the file is. locationKind tells the caller how to read it, because a web
// installation can hand back a URL instead of a local file.
BOOL MsiAction::GetFile(const wchar_t* fileName, const wchar_t* section, zString& path, BOOL override,
                        int& locationKind, BOOL verify, BOOL report) {
    locationKind = kLocationWebDownload;
    MSILOG(L"GetFile: file '%s', ini section '%s', full path '%s', location %d", fileName, section, path.c_str(),
           override ? kLocationWebDownload : static_cast<int>(m_session->GetIniInt(section, L"Type", 0, 10)));
    zString location;
    int kind;
    if (override) {
        location = path;
        kind = kLocationWebDownload;
    } else {
        kind = static_cast<int>(m_session->GetIniInt(section, L"Type", 0, 10));
        location = m_session->GetIniString(section, L"Location", fileName);
    }
    locationKind = kind;
    MSILOG(L"File to get to '%s'", location.c_str());

    bool mustExist = false;
    switch (kind) {
    case kLocationSource:
        path = JoinPath(zString(m_session->GetSetupFolder()), location);
        MSILOG(L"Getting file from source, '%s'", path.c_str());
        // With "Source" set to 0 the path is returned without a look at the disk, so success then
        // does not mean that the file exists.
        mustExist = m_session->GetIniInt(L"Startup", L"Source", 1, 10) != 0;
        break;
    case kLocationStream:
        MSILOG(L"Getting file from setup.exe");
        return ExtractFile(location.c_str(), path, report, FALSE);
    case kLocationWebDownload: {
        MSILOG(L"Getting file from web download");
        // The wanted file must stay the first item: its target becomes the returned path, and
        // DownloadFiles checks the first item even when no certificate is named. The target is
        // left empty because DownloadFiles fills it in.
        std::vector<DownloadItem> items{DownloadItem(location, zString(fileName), zString())};
        if (zStringI(section) == zStringI(m_session->GetProperty(kPropPackageName).c_str())) {
            // Cabinets are read as Cab0, Cab1 and so on up to the first empty entry, so a gap ends
            // the list: with Cab0 and Cab2 alone, just Cab0 is fetched.
            for (int i = 0;; ++i) {
                wchar_t key[16];
                _snwprintf(key, 16, L"Cab%d", i);
                key[15] = 0;
                zString cab = m_session->GetIniString(section, key, L"");
                if (cab.empty()) break;
                // The name taken from the URL is also the section in which GetCertKey later looks
                // for the cabinet's certificate.
                items.push_back(DownloadItem(cab, UrlFileName(cab), zString()));
            }
            const ULONGLONG cabsSize = ParseCabsSize(m_session->GetIniString(section, L"CabsSize", L"").c_str());
            DWORD freeKb = 0;
            // Space is tested before the first download. The product is formed in 64 bits, as 4 GB
            // or more would overflow a DWORD. An exact fit is refused: 102400 KB free against a
            // CabsSize of "0;104857600" fails with 1201. If the free space cannot be read, the
            // download goes ahead.
            if (GetFreeDiskKilobytes(g_TempFolder, &freeKb) && ULONGLONG(freeKb) * 1024 <= cabsSize) {
                g_ResultCode = 1201;
                const ULONGLONG neededKb = cabsSize / 1024;
                wchar_t drive[3] = {g_TempFolder[0], g_TempFolder[0] ? g_TempFolder[1] : L'\0', 0};
                MSILOG(L"Not enough space for the cabinets: %lu KB free", static_cast<unsigned long>(freeKb));
                // The message takes a 32-bit number of kilobytes, so a larger need is capped at
                // the maximum instead of wrapping to a small figure.
                ReportError(1201, static_cast<unsigned long>(neededKb > 0xFFFFFFFFull ? 0xFFFFFFFFull : neededKb),
                            drive);
                return FALSE;
            }
        }
        if (!DownloadFiles(items, verify, FALSE, report)) return FALSE;
        path = items[0].targetPath;
        return TRUE;
    }
    case kLocationWebInstall:
        MSILOG(L"Getting file from web install");
        if (!(GetScriptMode() && IsScriptDriven())) {
            // The installer opens the URL itself.
            path = location;
            return TRUE;
        }
        // A script-driven run needs a local file, so the package is downloaded here. It is
        // verified whatever the caller passed for verify, and the engine is told the URL it came
        // from.
        if (!DownloadFile(location.c_str(), fileName, path, TRUE, FALSE, TRUE)) return FALSE;
        m_session->AddEngineArgument(L"/URL", location.c_str(), true);
        return TRUE;
    case kLocationTempFolder:
        // Only a plain name, directly in the temporary folder: never a file
        // planted next to it.
        if (!MakeEntryOutputPath(g_TempFolder, fileName, path)) {
            path = JoinPath(zString(g_TempFolder), zString(fileName));
            MSILOG(L"'%s' is not a plain file name of the temporary folder", fileName);
            g_ResultCode = 1155;
            if (report) ReportError(1155, path.c_str());
            return FALSE;
        }
        MSILOG(L"Getting file from temp location, '%s'", path.c_str());
        mustExist = true;
        break;
    default:
        // An unknown location type counts as success and leaves the path exactly as the caller
        // passed it.
        return TRUE;
    }
    if (mustExist && !PathExists(path.c_str(), 4)) {
        g_ResultCode = 1155;
        if (report) ReportError(1155, path.c_str());
        return FALSE;
    }
    return TRUE;
}

// With keepTarget the file is stored at the path passed in; otherwise its place follows from the
// URL. The path is written back after a failure too, so the return value alone tells whether a
// usable file is there.
BOOL MsiAction::DownloadFile(const wchar_t* url, const wchar_t* fileName, zString& path, BOOL verify,
                             BOOL keepTarget, BOOL report) {
    std::vector<DownloadItem> items{DownloadItem(zString(url), zString(fileName), keepTarget ? path : zString())};
    BOOL ok = DownloadFiles(items, verify, keepTarget, report);
    path = items[0].targetPath;
    return ok;
}

// Works through the items in order and stops at the first failure. Each file is fetched, and where
// asked verified, before the next one starts. With keepTarget the caller must have filled in every
// targetPath; without it they are overwritten.
BOOL MsiAction::DownloadFiles(std::vector<DownloadItem>& items, BOOL verify, BOOL keepTarget, BOOL report) {
    if (!IsWinInetRecent()) {
        MSILOG(L"WinInet.dll is too old for downloads");
        g_ResultCode = 1643;
        if (report) ReportError(1643);
        return FALSE;
    }
    msiglue::PauseProgress(true);
    // The destructor resumes the progress display on every way out, including the early returns
    // inside the loop. It is set up after the WinInet test, so a run refused there neither pauses
    // nor resumes.
    struct Resume {
        ~Resume() { msiglue::PauseProgress(false); }
    } resume;

    const size_t count = items.size();
    for (size_t i = 0; i < count; ++i) {
        DownloadItem& item = items[i];
        MSILOG(L"DownloadFiles: downloading %s", item.url.c_str());
        if (!keepTarget) {
            // The file takes the URL's last part as its name, inside the
            // temporary folder only.
            zString name = UrlFileName(item.url);
            if (name.empty() || !MakeEntryOutputPath(g_TempFolder, name.c_str(), item.targetPath)) {
                MSILOG(L"DownloadFiles: '%s' does not end in a plain file name", item.url.c_str());
                g_ResultCode = 1155;
                if (report) ReportError(1155, item.url.c_str());
                return FALSE;
            }
        }
        if (count > 1) {
            wchar_t position[16], total[16];
            _snwprintf(position, 16, L"%u", static_cast<unsigned>(i + 1));
            _snwprintf(total, 16, L"%u", static_cast<unsigned>(count));
            position[15] = total[15] = 0;
            msiglue::SetStatusText(
                FillNumberedInserts(msiglue::LoadString(1671), {item.fileName.c_str(), position, total}));
        } else {
            msiglue::SetStatusText(msiglue::LoadStringFormat(1613, item.fileName.c_str()));
        }

        // Listed before the first byte arrives: nothing of it outlives the run.
        DeleteAction().AddFile(item.targetPath.c_str());
        CDownload download(*g_Settings);
        while (!download.Download(item.url.c_str(), item.targetPath.c_str())) {
            zString text = msiglue::LoadStringFormat(1614, item.url.c_str());
            MSILOG(L"DownloadFiles: %s", text.c_str());
            int answer = msiglue::Ask(msiglue::ProgressWindow(), text, MB_RETRYCANCEL | MB_ICONEXCLAMATION, IDCANCEL);
            // A partial file is removed before the answer is looked at, so a retry starts without
            // leftovers and giving up leaves none behind.
            DeleteFileIfExists(item.targetPath.c_str());
            if (answer != IDRETRY) {
                // Not retried: the fetch failed, and says so in the result.
                g_ResultCode = 1614;
                return FALSE;
            }
        }
        // A cancellation also discards a file that arrived completely, and it does so before any
        // time is spent on its signature.
        if (g_Cancelled) {
            MSILOG(L"DownloadFiles: cancelled");
            DeleteFileIfExists(item.targetPath.c_str());
            g_ResultCode = 1602;
            return FALSE;
        }
        if (!verify) continue;
        zString certificate;
        // The certificate is looked up under the item's fileName, which for the first item is the
        // caller's name and may differ from the last part of the URL. If a named certificate
        // cannot be provided, the download is deleted instead of being kept unchecked.
        if (!GetCertKey(item.fileName.c_str(), certificate)) {
            DeleteFileIfExists(item.targetPath.c_str());
            return FALSE;
        }
        // The downloaded file itself is always checked; a cabinet only when
        // its section names a certificate.
        if ((i == 0 || !certificate.empty()) && !VerifyDownload(item.targetPath.c_str(), certificate.c_str(), FALSE)) {
            DeleteFileIfExists(item.targetPath.c_str());
            return FALSE;
        }
    }
    return TRUE;
}

// A named certificate ties the file to that certificate through VerifyFile. The file is not
// deleted here when the check fails; DownloadFiles does that.
BOOL MsiAction::VerifyDownload(const wchar_t* file, const wchar_t* certificate, BOOL asChild) {
    if (certificate && *certificate) return VerifyFile(file, certificate, asChild);
    // No certificate named: signed and trusted, by any publisher.
    DWORD r = static_cast<DWORD>(VerifyFileSignedAndTrusted(file));
    MSILOG(L"Signature check of downloaded '%s': %d", file, static_cast<int>(r));
    return SignatureVerdict(file, r);
}

// TRUE with an empty path means that the section names no certificate, while FALSE means that one
// is named but could not be provided. Callers must keep the two apart, as the first permits a more
// general check and the second has to stop the run.
BOOL MsiAction::GetCertKey(const wchar_t* fileName, zString& certificatePath) {
    certificatePath = L"";
    zString key = m_session->GetIniString(fileName, L"CertKey", L"");
    if (key.empty()) return TRUE;
    if (!m_session->ExtractFile(key.c_str(), true, false, nullptr, true)) return FALSE;
    // Loose media keep the certificate beside the other setup files.
    if (!MakeEntryOutputPath(m_session->GetFilesFolder().c_str(), key.c_str(), certificatePath)) {
        MSILOG(L"Certificate '%s' is not a plain file name", key.c_str());
        g_ResultCode = 1152;
        ReportError(1152, key.c_str());
        return FALSE;
    }
    return TRUE;
}

// Both ways of checking end in one code where 0 means accepted, and SignatureVerdict turns it into
// the answer and the run's result. As a child, the check is a separate process, and whatever keeps
// it from starting counts as not trusted.
BOOL MsiAction::VerifyFile(const wchar_t* file, const wchar_t* certificate, BOOL asChild) {
    const bool quiet = !msiglue::IsUIAllowed();
    DWORD r;
    if (asChild) {
        zString command;
        if (!BuildSignatureCommand(SignatureCheckProgram(), zString(file ? file : L""),
                                   zString(certificate ? certificate : L""), quiet, command)) {
            MSILOG(L"Cannot check the signature of '%s' in a second run: its paths do not fit the command",
                   file ? file : L"");
            r = kSignatureNotTrusted;
        } else {
            // Shown normally when it may ask: a hidden start would hide the system's trust dialog.
            r = LaunchAndWait(command.c_str(), quiet ? FALSE : TRUE);
            // A check that never ran has vouched for nothing.
            if (r == LAUNCH_NOT_STARTED) r = kSignatureNotTrusted;
        }
    } else {
        r = static_cast<DWORD>(VerifyFileSignature(file, certificate, quiet));
    }
    MSILOG(L"Signature check of '%s' against '%s': %d", file ? file : L"", certificate ? certificate : L"",
           static_cast<int>(r));
    return SignatureVerdict(file, r);
}

BOOL MsiAction::CheckDiskSpace(const wchar_t* path) {
    DWORD freeKb = 0;
    // Unreadable free space counts as none, so the check fails unless nothing is required.
    // GetFile's cabinet test decides the other way.
    if (!GetFreeDiskKilobytes(path, &freeKb)) freeKb = 0;
    DWORD needed = m_session->GetRequiredDiskSpaceKb();
    // Both figures are in kilobytes, and an exact fit is enough here.
    if (freeKb >= needed) return TRUE;
    g_ResultCode = 1201;
    wchar_t drive[4] = {path && path[0] ? path[0] : L'C', L':', L'\\', 0};
    ReportError(1201, static_cast<unsigned long>(needed), drive);
    return FALSE;
}
