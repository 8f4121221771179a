// The package cache: copying the package and what later maintenance needs
// into a permanent folder, and installing from there.
#include "msiaction/PackageCache.h"
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include "foundation/TempFolder.h"
#include "launcher/SetupIniValue.h"
#include <shlobj.h>

namespace {

// Copies a package and the files that belong to it into a permanent folder and points the caller's
// path at the copy. CacheMsiPackage takes the folder from the settings or a switch, asks the user
// when that fails, copies the package, and then brings over the transform, settings, skin and
// cabinets. Names are joined to folders through MakeEntryOutputPath, which can refuse them, and
// ReplaceFileWhole puts a copy under its final name only once it is complete. A package that
// cannot be cached stops the run; a side file that cannot is only logged.
const wchar_t kSkinName[] = L"setup.tvn";
const UINT kPidRevNumber = 9;  // summary information: the package code
// A package code is a GUID in braces, 38 characters, so this leaves room to spare. A longer value
// makes the read fail, and GetPackageCode returns false.
const DWORD kPackageCodeChars = 72;

zString Corrected(const zString& path) {
    wchar_t buffer[SETUP_PATH_CHARS];
    if (!CorrectFilePath(path.c_str(), buffer, SETUP_PATH_CHARS) && path.length() >= SETUP_PATH_CHARS) return path;
    return zString(buffer);
}

// One pair of surrounding quotes removed.
zString Unquoted(const zString& text) {
    // The length test matters for a lone quote, which is first and last character at once and
    // would give a negative length. "D:\Cache" with its quotes becomes D:\Cache.
    if (text.length() >= 2 && text[0] == L'"' && text.LastChar() == L'"') return text.Mid(1, text.length() - 2);
    return text;
}

// A copy into the cache that may fail without stopping the run.
void CacheExtraFile(const zString& source, const zString& folder, const zString& name, const wchar_t* what) {
    zString target;
    if (!MakeEntryOutputPath(folder.c_str(), name.c_str(), target)) {
        MSILOG(L"Not caching %s '%s': not a plain file name", what, name.c_str());
        return;
    }
    MSILOG(L"Caching %s %s to %s", what, source.c_str(), target.c_str());
    if (!ReplaceFileWhole(source.c_str(), target.c_str()))
        MSILOG(L"Failed to cache %s, last error %d", what, static_cast<int>(GetLastError()));
}

// The cabinets named by Cab0, Cab1, ... go from the temporary folder to the
// folder of the cached package, where the installer looks for them.
void MoveCabinets(Session& session, const zString& name, const zString& folder) {
    // The first number without a value ends the loop: with Cab0 and Cab2 but no Cab1, only Cab0 is
    // moved. A refused name merely skips its own cabinet.
    for (int i = 0;; ++i) {
        wchar_t key[16];
        _snwprintf(key, 16, L"Cab%d", i);
        // _snwprintf writes no terminator when the text fills the buffer.
        key[15] = 0;
        zString url = session.GetIniString(name.c_str(), key, L"");
        if (url.empty()) break;
        zString file = UrlFileName(url);
        zString source, target;
        if (file.empty() || !MakeEntryOutputPath(g_TempFolder, file.c_str(), source) ||
            !MakeEntryOutputPath(folder.c_str(), file.c_str(), target)) {
            MSILOG(L"Not moving cabinet '%s': its name is not a plain file name", url.c_str());
            continue;
        }
        MSILOG(L"Moving file %s to %s", source.c_str(), target.c_str());
        // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so a temporary folder on
        // C: and a cache on D: end up in the copy below.
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            continue;
        MSILOG(L"Move failed, attempting to copy and delete file, last error %d", static_cast<int>(GetLastError()));
        // The source goes only after a complete copy, so a failure leaves the cabinet in the
        // temporary folder.
        if (ReplaceFileWhole(source.c_str(), target.c_str())) DeleteFileW(source.c_str());
    }
}

} // namespace

// Copies to a temporary name in the target's own folder, then renames that over the target.
// Sharing the folder keeps both on one volume, where the move needs no second copy, and a copy
// that breaks off leaves an existing target as it was. On FALSE, GetLastError gives the reason.
BOOL ReplaceFileWhole(const wchar_t* source, const wchar_t* target) {
    zString folder = FolderOfPath(zString(target));
    zString staged = folder.empty() ? zString() : CreateTempName(true, zString(L"tmp"), folder);
    if (staged.empty()) {
        // Callers show or log the last error; without this, a failure could be reported as error
        // 0, which reads as success.
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The staged name is new: nothing planted there is written through.
    if (CopyFileW(source, staged.c_str(), TRUE) &&
        MoveFileExW(staged.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return TRUE;
    // Saved first because deleting the staged file can overwrite the error that callers need.
    DWORD error = GetLastError();
    DeleteFileW(staged.c_str());
    SetLastError(error);
    return FALSE;
}

// Reads the code from the package's summary information, with the database opened read-only. The
// code is emptied first, so it is empty whenever false is returned.
bool GetPackageCode(const wchar_t* packagePath, zString& code) {
    code = L"";
    MsiHandle database;
    UINT r = tv::CallMsiGuarded([&] { return tv::msi::MsiOpenDatabaseW(packagePath, MSIDBOPEN_READONLY, &database); },
                                static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    if (r != ERROR_SUCCESS) return false;
    MsiHandle summary;
    r = tv::CallMsiGuarded([&] { return tv::msi::MsiGetSummaryInformationW(database, nullptr, 0, &summary); },
                           static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    if (r != ERROR_SUCCESS) return false;
    wchar_t buffer[kPackageCodeChars] = {};
    DWORD size = kPackageCodeChars;
    UINT type = 0;
    INT number = 0;
    FILETIME time = {};
    r = tv::CallMsiGuarded(
        [&] {
            return tv::msi::MsiSummaryInfoGetPropertyW(summary, kPidRevNumber, &type, &number, &time, buffer, &size);
        },
        static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    if (r != ERROR_SUCCESS) return false;
    buffer[kPackageCodeChars - 1] = 0;
    code = buffer;
    return true;
}

// On TRUE, target is the full file path, chosen folder plus packageName. On FALSE it is unchanged
// and CacheMsiPackage gives up; a silent run also gets 1610 as its result, while a cancelled
// dialog sets none.
BOOL BrowseForCacheFolder(zString& target, const zString& packageName) {
    if (!msiglue::IsUIAllowed()) {
        MSILOG(L"No place to cache the package, and a silent run cannot ask for one");
        g_ResultCode = 1610;
        return FALSE;
    }
    zString title = msiglue::LoadString(1609);
    BROWSEINFOW info = {};
    info.hwndOwner = msiglue::ProgressWindow();
    info.lpszTitle = title.c_str();
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    if (!list) return FALSE;
    wchar_t folder[MAX_PATH] = {};
    BOOL ok = SHGetPathFromIDListW(list, folder);
    // The shell allocates the list and leaves freeing it to the caller, whether or not the
    // conversion worked.
    CoTaskMemFree(list);
    zString chosen;
    // A virtual folder has no file system path, so the conversion can fail even though the user
    // chose something.
    if (!ok || !MakeEntryOutputPath(folder, packageName.c_str(), chosen)) {
        MSILOG(L"The chosen folder '%s' cannot hold the package", folder);
        return FALSE;
    }
    target = chosen;
    return TRUE;
}

// TRUE means go on with path, which is unchanged if no caching was wanted; FALSE means stop. The
// new value is assigned just before the successful returns, so until then path names the source.
BOOL CacheMsiPackage(Session& session, const zString& name, zString& path) {
    // A missing key gives -2, which survives the trip through DWORD and means no caching. -1 takes
    // CacheFolder as it stands, and 0 or more is a shell folder number, such as 26 for the user's
    // application data. A folder given by switch overrides all three.
    const int root = static_cast<int>(session.GetIniInt(name.c_str(), L"CacheRoot", static_cast<DWORD>(-2), 10));
    const bool fromSwitch = session.HasProperty(kPropCacheFolder);
    if (root < -1 && !fromSwitch) {
        MSILOG(L"Package not cached (CacheRoot %d): installing from '%s'", root, path.c_str());
        return TRUE;
    }
    zString folder = session.GetIniString(name.c_str(), L"CacheFolder", L"");
    zString target;

    if (!fromSwitch && root >= 0) {
        wchar_t rootFolder[MAX_PATH] = {};
        if (FAILED(SHGetFolderPathW(nullptr, root, nullptr, SHGFP_TYPE_CURRENT, rootFolder))) {
            MSILOG(L"Cache root %d not found", root);
            if (!BrowseForCacheFolder(target, name)) return FALSE;
        } else {
            wchar_t cacheFolder[SETUP_PATH_CHARS];
            CombinePath(cacheFolder, rootFolder, folder.c_str());
            zString code;
            // The code becomes a folder level, as in root\CacheFolder\{code}\app.msi, so different
            // packages of the same name do not overwrite each other. If it cannot be read or used,
            // that level is left out.
            if (GetPackageCode(path.c_str(), code)) {
                // A package code that is not a plain name never becomes a folder.
                if (IsPlainEntryName(code.c_str())) CombinePath(cacheFolder, cacheFolder, code.c_str());
                else MSILOG(L"Package code '%s' is not a folder name", code.c_str());
            }
            // The result is not tested here: a folder that could not be made shows up as a failed
            // copy, which leads to the folder prompt.
            CreateDirectoryPath(cacheFolder);
            if (!cacheFolder[0] || !MakeEntryOutputPath(cacheFolder, name.c_str(), target)) {
                MSILOG(L"No cache path for '%s' in '%s'", name.c_str(), cacheFolder);
                if (!BrowseForCacheFolder(target, name)) return FALSE;
            }
        }
    } else {
        // A folder from the switch gets no package code level: D:\Cache and app.msi give
        // D:\Cache\app.msi.
        if (fromSwitch) folder = Unquoted(session.GetProperty(kPropCacheFolder));
        if (!folder.empty()) CreateDirectoryPath(folder.c_str());
        if (folder.empty() || !MakeEntryOutputPath(folder.c_str(), name.c_str(), target)) {
            MSILOG(L"No cache path for '%s' in '%s'", name.c_str(), folder.c_str());
            if (!BrowseForCacheFolder(target, name)) return FALSE;
        }
    }

    // Letter case is ignored. Side files and cabinets are left alone as well, since the method
    // returns here.
    if (zStringI(target.c_str()) == zStringI(path.c_str())) {
        MSILOG(L"Package already runs from its cache '%s'", target.c_str());
        path = Corrected(target);
        return TRUE;
    }

    // A newly chosen folder goes through the existing-file check again. The loop ends with a
    // successful copy or, when no other folder is obtained, with FALSE.
    for (;;) {
        if (PathExists(target.c_str(), 4)) {
            zString cached, source;
            // A code that cannot be read on either side counts as a different package. The same
            // package is replaced without a question, and so is a different one in a silent run.
            bool samePackage = GetPackageCode(target.c_str(), cached) && GetPackageCode(path.c_str(), source) &&
                               zStringI(cached.c_str()) == zStringI(source.c_str());
            if (!samePackage && msiglue::IsUIAllowed()) {
                zString question = msiglue::LoadStringFormat(1635, target.c_str());
                if (msiglue::Ask(msiglue::ProgressWindow(), question, MB_YESNO | MB_ICONEXCLAMATION, IDYES) !=
                    IDYES) {
                    if (!BrowseForCacheFolder(target, name)) return FALSE;
                    continue;
                }
            }
        }
        MSILOG(L"Copying file for cache to %s", target.c_str());
        if (ReplaceFileWhole(path.c_str(), target.c_str())) break;
        // Taken at once, because loading the message text may change the last error.
        DWORD error = GetLastError();
        zString text = msiglue::LoadStringFormat(1627, target.c_str());
        text += L"\r\n";
        ShowSystemErrorMessage(text.c_str(), error);
        MSILOG(L"Failed to cache file, last error %d, prompting for alternate location", static_cast<int>(error));
        if (!BrowseForCacheFolder(target, name)) return FALSE;
    }
    // Derived from target, not from the settings, because the user may have picked another folder;
    // the side files must follow the package.
    const zString cacheFolder = FolderOfPath(target);
    MSILOG(L"Package cached in '%s'", cacheFolder.c_str());

    if (msiglue::SupportedLanguageCount() > 1) {
        zString transform = session.GetProperty(kPropLangTransform);
        zString copy;
        if (!transform.empty() && MakeEntryOutputPath(cacheFolder.c_str(), FileNameOfPath(transform).c_str(), copy)) {
            MSILOG(L"Caching transform %s to %s", transform.c_str(), copy.c_str());
            // The installation names the cached transform only once it is there.
            if (ReplaceFileWhole(transform.c_str(), copy.c_str())) {
                // InstallMsi reads this property for the command line, so caching has to come
                // before it. After a failed copy the property still names the original transform.
                session.SetProperty(kPropLangTransform, Corrected(copy), false);
                MSILOG(L"MST file path corrected: %s", session.GetProperty(kPropLangTransform).c_str());
            } else {
                MSILOG(L"Failed to cache transform, last error %d", static_cast<int>(GetLastError()));
            }
        }
    }

    if (session.GetIniInt(L"Startup", L"ScriptDriven", 0, 10) == 1) {
        wchar_t languageIni[SETUP_PATH_CHARS] = {}, languageName[16] = {};
        if (GetLanguageIniPath(languageIni, languageName))
            CacheExtraFile(zString(languageIni), cacheFolder, FileNameOfPath(zString(languageIni)), L"ini file");
        // path still names the source package here, so the skin is looked for beside the original.
        zString skin = FolderOfPath(path);
        skin += L"\\";
        skin += kSkinName;
        if (PathExists(skin.c_str(), 4)) CacheExtraFile(skin, cacheFolder, zString(kSkinName), L"skin");
        if (g_SetupIniPath[0]) CacheExtraFile(zString(g_SetupIniPath), cacheFolder, zString(L"Setup.INI"), L"ini file");
    }

    // Cabinets are moved, not copied, so the package in the temporary folder may lose them; the
    // installation must then use the cached path set next.
    MoveCabinets(session, name, cacheFolder);
    path = Corrected(target);
    return TRUE;
}
