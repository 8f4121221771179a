// The engine library a script-driven package carries in its Binary table,
// and the resources behind it: before an installation or removal they are
// unpacked where the engine will look for them, %TEMP%\<TempPathGuid>.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include "foundation/TempFolder.h"
#include "launcher/DeleteAction.h"
#include "launcher/SetupStream.h"
#include <vector>

namespace {

const wchar_t kEngineName[] = L"TVSetup.dll";
const DWORD kStreamChunk = 10240;

template <class F>
UINT Guarded(F&& f) {
    return tv::CallMsiGuarded(f, static_cast<UINT>(ERROR_MOD_NOT_FOUND));
}

// Field `field` of the record as text; empty when it cannot be read.
zString RecordString(MSIHANDLE record, UINT field) {
    std::vector<wchar_t> buffer(260);
    DWORD size = 260;
    UINT r = Guarded([&] { return tv::msi::MsiRecordGetStringW(record, field, buffer.data(), &size); });
    if (r == ERROR_MORE_DATA) {
        size += 1;
        buffer.assign(size, 0);
        r = Guarded([&] { return tv::msi::MsiRecordGetStringW(record, field, buffer.data(), &size); });
    }
    if (r != ERROR_SUCCESS) return zString();
    buffer.back() = 0;
    return zString(buffer.data());
}

} // namespace

UINT WriteRecordStreamToFile(MSIHANDLE record, const wchar_t* path, UINT field, BOOL tolerateSharing) {
    FileHandleHolder file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        DWORD err = GetLastError();
        if (tolerateSharing && (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)) return 0;
        return static_cast<UINT>(HRESULT_FROM_WIN32(err));
    }
    try {
        std::vector<char> buffer(kStreamChunk);
        for (;;) {
            DWORD size = kStreamChunk;
            UINT r = Guarded([&] { return tv::msi::MsiRecordReadStream(record, field, buffer.data(), &size); });
            if (r != ERROR_SUCCESS) throw CLocalError(r, nullptr);
            if (size == 0) break;
            DWORD written = 0;
            if (!WriteFile(file, buffer.data(), size, &written, nullptr) || written != size) {
                DWORD err = GetLastError();
                return static_cast<UINT>(HRESULT_FROM_WIN32(err ? err : ERROR_WRITE_FAULT));
            }
        }
    } catch (const CLocalError& error) {
        LogMsiError(error, 0, nullptr);
        return error.code;
    }
    return 0;
}

bool MsiAction::ExtractEngineFromPackage(const zString& package) {
    if (!GetScriptMode()) return false;
    MsiHandle database;
    UINT r = Guarded([&] { return tv::msi::MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database); });
    if (r != ERROR_SUCCESS) {
        MSILOG(L"Error opening MSI database: %d", static_cast<int>(r));
        return false;
    }
    MsiHandle view;
    r = Guarded([&] { return tv::msi::MsiDatabaseOpenViewW(database, L"SELECT * FROM `Binary`", &view); });
    if (r != ERROR_SUCCESS) {
        MSILOG(L"Failed to query Binary table, error: %d", static_cast<int>(r));
        return false;
    }
    r = Guarded([&] { return tv::msi::MsiViewExecute(view, 0); });
    if (r != ERROR_SUCCESS) {
        MSILOG(L"Failed to execute query on Binary table, error: %d", static_cast<int>(r));
        return false;
    }
    for (;;) {
        MsiHandle record;
        if (Guarded([&] { return tv::msi::MsiViewFetch(view, &record); }) != ERROR_SUCCESS) break;
        zString name = RecordString(record, 1);
        if (zStringI(name.c_str()).Find(kEngineName) != 0) continue;
        // The copy the resources are read from lies in the run's own folder,
        // where no other user can swap it, and goes on every way out.
        wchar_t copy[MAX_PATH];
        if (!g_TempFolder[0] || !GetTempFileNameW(g_TempFolder, L"tvs", 0, copy)) {
            MSILOG(L"No temporary file for the engine library '%s' of the package (error %u)", name.c_str(),
                   static_cast<unsigned>(GetLastError()));
            continue;
        }
        DeleteAction().AddFile(copy);
        UINT written = WriteRecordStreamToFile(record, copy, 2, FALSE);
        if (written == 0) ExtractEngineResources(zString(copy));
        else MSILOG(L"Could not copy '%s' out of the package, error %u", name.c_str(), static_cast<unsigned>(written));
        DeleteFileW(copy);
    }
    return false;
}

bool MsiAction::ExtractEngineResources(const zString& library) {
    const zString tempPath = SystemTempFolder();
    GUID guid;
    if (tempPath.empty() || FAILED(CoCreateGuid(&guid))) return false;
    const zString guidFolder = tempPath + FormatGuid(guid);
    if (!CreateFreshFolder(guidFolder)) return false;
    TempFolderCleanup cleanup(guidFolder);

    const zString config = guidFolder + L"\\TvConfig.ini";
    {
        STREAM stream(library.c_str());
        stream.Extract(L"TvConfig.ini", config, nullptr);
    }
    if (!PathExists(config, PathFile | PathFolder)) {
        MSILOG(L"Could not extract tvconfig.ini from current tvsetup.dll");
        return false;
    }
    cleanup.AddFile(config);
    wchar_t value[260] = {};
    GetPrivateProfileStringW(L"SetupDefaults", L"TempPathGuid", L"", value, 260, config.c_str());
    if (!value[0]) {
        MSILOG(L"TVConfig.ini for current tvsetup.dll does not contain TempPathGuid.");
        return false;
    }
    // The name comes from the package: only a GUID, never a path of its own.
    if (!IsGuidText(value)) {
        MSILOG(L"TempPathGuid '%s' of current tvsetup.dll is not a GUID; its resources are not extracted", value);
        return false;
    }
    const zString folder = tempPath + value;
    // Made fresh, never taken over as found (a folder another user prepared
    // could hold files the engine would load); a second library naming the
    // folder this run made shares it.
    if (!m_resourceFolders.count(zStringI(folder.c_str()))) {
        if (!CreateFreshFolder(folder)) {
            MSILOG(L"Resource folder '%s' is not used: it could not be made new (error %u)", folder.c_str(),
                   static_cast<unsigned>(GetLastError()));
            return false;
        }
        m_resourceFolders.insert(zStringI(folder.c_str()));
    }
    DeleteAction().AddFolder(folder.c_str());
    MSILOG(L"Extracting resources for '%s' to '%s'", library.c_str(), folder.c_str());
    STREAM stream(library.c_str());
    return stream.ExtractAll(ExtractResourceCallback, const_cast<wchar_t*>(folder.c_str()), nullptr) != 0;
}
