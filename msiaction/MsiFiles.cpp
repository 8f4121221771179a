// Getting the setup files from where "Setup.INI" says they lie: beside the
// launcher, in the setup stream, on the web, or already in the temporary
// folder.
//
// Web downloads are not part of this build yet: a file that needs one fails.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include "launcher/DeleteAction.h"
#include "download/Authenticode.h"
#include "download/SignatureCommand.h"

namespace {

zString Join(const zString& folder, const zString& name) {
    zString out = folder;
    if (!out.empty() && out.LastChar() != L'\\') out += L"\\";
    out += name;
    return out;
}

// Sum of the folder texts seen by ExtractResourceCallback: keeps the
// deletion-list keys of same-named resources apart.
DWORD g_ResourceCounter = 0;

} // namespace

zString UrlFileName(const zString& url) {
    size_t cut = url.ReverseFind(L'/');
    if (cut == zString::npos) cut = url.ReverseFind(L'\\');
    zString name = cut == zString::npos ? url : url.Mid(cut + 1);
    if (name.Find(L'?') != zString::npos || name.Find(L'#') != zString::npos) return zString();
    return IsPlainEntryName(name.c_str()) ? name : zString();
}

zString CopyString(const STREAM_ENTRY& entry) { return entry.name; }

bool ExtractResourceCallback(STREAM_ENTRY* entry, void* folder, zString& outPath) {
    const wchar_t* destination = static_cast<const wchar_t*>(folder);
    zString name = CopyString(*entry);
    if (!MakeEntryOutputPath(destination, name.c_str(), outPath)) {
        MSILOG(L"Resource '%s' is not a plain file name: not extracted", name.c_str());
        return false;
    }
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

BOOL MsiAction::ExtractFile(const wchar_t* name, zString& out, BOOL report, BOOL force) {
    if (!m_session->ExtractFile(name, report != FALSE, force != FALSE, nullptr, true)) return FALSE;
    if (!MakeEntryOutputPath(g_TempFolder, name, out)) out = Join(zString(g_TempFolder), zString(name));
    if (!IsPlainEntryName(name) || !PathExists(out.c_str(), 4)) {
        g_ResultCode = 1155;
        if (report) ReportError(1155, out.c_str());
        return FALSE;
    }
    return TRUE;
}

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
        path = Join(zString(m_session->GetSetupFolder()), location);
        MSILOG(L"Getting file from source, '%s'", path.c_str());
        mustExist = m_session->GetIniInt(L"Startup", L"Source", 1, 10) != 0;
        break;
    case kLocationStream:
        MSILOG(L"Getting file from setup.exe");
        return ExtractFile(location.c_str(), path, report, FALSE);
    case kLocationWebDownload:
        MSILOG(L"Getting file from web download");
        // No downloads in this build: the file counts as not found.
        path = location;
        g_ResultCode = 1155;
        if (report) ReportError(1155, path.c_str());
        return FALSE;
    case kLocationWebInstall:
        MSILOG(L"Getting file from web install");
        if (GetScriptMode() && IsScriptDriven()) {
            path = location;
            g_ResultCode = 1155;
            if (report) ReportError(1155, path.c_str());
            return FALSE;
        }
        path = location;
        return TRUE;
    case kLocationTempFolder:
        // Only a plain name, directly in the temporary folder: never a file
        // planted next to it.
        if (!MakeEntryOutputPath(g_TempFolder, fileName, path)) {
            path = Join(zString(g_TempFolder), zString(fileName));
            MSILOG(L"'%s' is not a plain file name of the temporary folder", fileName);
            g_ResultCode = 1155;
            if (report) ReportError(1155, path.c_str());
            return FALSE;
        }
        MSILOG(L"Getting file from temp location, '%s'", path.c_str());
        mustExist = true;
        break;
    default:
        return TRUE;
    }
    (void)verify;
    if (mustExist && !PathExists(path.c_str(), 4)) {
        g_ResultCode = 1155;
        if (report) ReportError(1155, path.c_str());
        return FALSE;
    }
    return TRUE;
}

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
    if (r == 0) return TRUE;
    if (quiet) {
        g_ResultCode = kSignatureNotTrusted;
    } else {
        g_ResultCode = r;
        const wchar_t* slash = file ? wcsrchr(file, L'\\') : nullptr;
        ReportError(r, slash ? slash + 1 : (file ? file : L""));
    }
    return FALSE;
}

BOOL MsiAction::CheckDiskSpace(const wchar_t* path) {
    DWORD freeKb = 0;
    if (!GetFreeDiskKilobytes(path, &freeKb)) freeKb = 0;
    DWORD needed = m_session->GetRequiredDiskSpaceKb();
    if (freeKb >= needed) return TRUE;
    g_ResultCode = 1201;
    wchar_t drive[4] = {path && path[0] ? path[0] : L'C', L':', L'\\', 0};
    ReportError(1201, static_cast<unsigned long>(needed), drive);
    return FALSE;
}
