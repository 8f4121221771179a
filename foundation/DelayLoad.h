#pragma once
// Run-time binding of the libraries the launcher does not link directly
// (VERSION, msi.dll, PSAPI, WININET, CRYPT32, WINTRUST).
//
// Each library is loaded by its full path in the system folder the first
// time one of its functions is called, never by a bare name, so a DLL planted
// beside the launcher or in the current folder is never picked up. When the
// library or the function is missing the call does not crash: it answers
// ERROR_MOD_NOT_FOUND (126) or ERROR_PROC_NOT_FOUND (127), as an error-code
// result or as the thread's last error, depending on the function (see the
// tables below). `tv::dl::Unload` frees a library again; the next call loads
// it anew.
//
// Adding a function is one line in its library's table:
//     X(MsiOpenDatabaseW, tv::dl::ErrorCode)
// Then call it as tv::msi::MsiOpenDatabaseW(...), with the SDK's signature.
// The second column says what a failed binding answers:
//   tv::dl::ErrorCode  the function returns a Win32 code: it returns 126/127
//   tv::dl::HResult    the function returns an HRESULT: HRESULT_FROM_WIN32(126/127)
//   any other value    that value is returned, and the thread's last error is
//                      set to 126/127 (use 0, FALSE or nullptr for the
//                      functions that report through GetLastError)

#ifndef PSAPI_VERSION
// The entry points must be the names psapi.dll exports, not the K32 aliases.
#define PSAPI_VERSION 1
#endif
#include <windows.h>
#include <winver.h>
#include <msi.h>
#include <msiquery.h>
#include <psapi.h>
#include <wininet.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <string>
#include <type_traits>

// ---- The tables: one line per function --------------------------------

#define TV_DL_VERSION_FUNCTIONS(X)                   \
    X(GetFileVersionInfoSizeW, 0)                    \
    X(GetFileVersionInfoW, FALSE)                    \
    X(VerQueryValueW, FALSE)                         \
    X(VerLanguageNameW, 0)

#define TV_DL_MSI_FUNCTIONS(X)                       \
    X(MsiGetProductInfoW, tv::dl::ErrorCode)         \
    X(MsiQueryProductStateW, INSTALLSTATE_UNKNOWN)   \
    X(MsiCloseHandle, tv::dl::ErrorCode)             \
    X(MsiOpenDatabaseW, tv::dl::ErrorCode)           \
    X(MsiGetSummaryInformationW, tv::dl::ErrorCode)  \
    X(MsiSummaryInfoGetPropertyW, tv::dl::ErrorCode) \
    X(MsiSourceListEnumSourcesW, tv::dl::ErrorCode)  \
    X(MsiSetInternalUI, INSTALLUILEVEL_NOCHANGE)     \
    X(MsiOpenProductW, tv::dl::ErrorCode)            \
    X(MsiGetProductPropertyW, tv::dl::ErrorCode)     \
    X(MsiEnumRelatedProductsW, tv::dl::ErrorCode)    \
    X(MsiDatabaseOpenViewW, tv::dl::ErrorCode)       \
    X(MsiViewExecute, tv::dl::ErrorCode)             \
    X(MsiViewFetch, tv::dl::ErrorCode)               \
    X(MsiRecordGetStringW, tv::dl::ErrorCode)        \
    X(MsiRecordReadStream, tv::dl::ErrorCode)

#define TV_DL_PSAPI_FUNCTIONS(X)                     \
    X(EnumProcesses, FALSE)                          \
    X(GetModuleFileNameExW, 0)

#define TV_DL_WININET_FUNCTIONS(X)                   \
    X(InternetCloseHandle, FALSE)                    \
    X(InternetOpenW, nullptr)                        \
    X(InternetSetStatusCallbackW, nullptr)           \
    X(InternetCanonicalizeUrlW, FALSE)               \
    X(InternetCrackUrlW, FALSE)                      \
    X(InternetOpenUrlW, nullptr)                     \
    X(InternetConnectW, nullptr)                     \
    X(HttpOpenRequestW, nullptr)                     \
    X(HttpSendRequestW, FALSE)                       \
    X(HttpQueryInfoW, FALSE)                         \
    X(InternetReadFile, FALSE)                       \
    X(InternetQueryOptionW, FALSE)                   \
    X(InternetGetConnectedState, FALSE)              \
    X(InternetAutodial, FALSE)                       \
    X(InternetErrorDlg, ERROR_CANCELLED)             \
    X(FtpGetFileSize, INVALID_FILE_SIZE)             \
    X(FtpFindFirstFileA, nullptr)                    \
    X(InternetFindNextFileW, FALSE)

#define TV_DL_CRYPT32_FUNCTIONS(X)                   \
    X(CertFreeCertificateContext, FALSE)             \
    X(CertAddSerializedElementToStore, FALSE)        \
    X(CertFreeCRLContext, FALSE)                     \
    X(CertFreeCTLContext, FALSE)

#define TV_DL_WINTRUST_FUNCTIONS(X)                  \
    X(WinVerifyTrust, tv::dl::HResult)               \
    X(WTHelperProvDataFromStateData, nullptr)        \
    X(WTHelperGetProvSignerFromChain, nullptr)       \
    X(WTHelperGetProvCertFromChain, nullptr)

// The libraries: enum name, file name in the system folder, table, namespace
// of the callable wrappers.
#define TV_DL_LIBRARIES(L)                                              \
    L(Version, "version.dll", TV_DL_VERSION_FUNCTIONS, version)         \
    L(Msi, "msi.dll", TV_DL_MSI_FUNCTIONS, msi)                         \
    L(Psapi, "psapi.dll", TV_DL_PSAPI_FUNCTIONS, psapi)                 \
    L(WinInet, "wininet.dll", TV_DL_WININET_FUNCTIONS, wininet)         \
    L(Crypt32, "crypt32.dll", TV_DL_CRYPT32_FUNCTIONS, crypt32)         \
    L(WinTrust, "wintrust.dll", TV_DL_WINTRUST_FUNCTIONS, wintrust)

// ---- Policy ------------------------------------------------------------

namespace tv {
namespace dl {

enum class LoadChoice {
    Default,    // leave the name to the system's own search (API-set names)
    FullPath,   // load the library from this full path in the system folder
    Refuse      // do not load it at all
};

// Where a library named `dllName` may come from: names beginning with
// "api-ms-win-core-" (case-sensitive) are API sets the system resolves
// itself; every other name only from `systemFolder` (a backslash is added
// when it has none). A missing name or system folder, or a full path of 259
// characters or more, is refused rather than loaded under a cut name.
LoadChoice ChooseLibraryPath(const char* dllName, const char* systemFolder, std::string& path);
LoadChoice ChooseLibraryPath(const wchar_t* dllName, const wchar_t* systemFolder,
                             std::wstring& path);

// ---- Binding -----------------------------------------------------------

enum Library {
#define TV_DL_ENUM(id, file, table, ns) id,
    TV_DL_LIBRARIES(TV_DL_ENUM)
#undef TV_DL_ENUM
    LibraryCount
};

// Failure answers of the tables' second column.
enum FailAnswer { ErrorCode, HResult };

// Loads the library (once) from the system folder. 0, or the Win32 error of
// the failure (126 when it cannot be loaded).
DWORD Load(Library lib);
// Frees the library when it is loaded; its functions bind again on next use.
// True when it was loaded.
bool Unload(Library lib);
bool IsLoaded(Library lib);
// The module handle while loaded, else null.
HMODULE Module(Library lib);
// Full system-folder path the library is (or would be) loaded from.
std::wstring LibraryPath(Library lib);

// The bound address of entry `index` of `lib`'s table, loading the library
// first; null with `*error` = 126 (no library) or 127 (no such function).
FARPROC Resolve(Library lib, unsigned index, DWORD* error);

namespace detail {

template <class R, auto Fail>
inline R FailWith(DWORD code) {
    if constexpr (std::is_same_v<decltype(Fail), FailAnswer>) {
        if constexpr (Fail == HResult)
            return static_cast<R>(HRESULT_FROM_WIN32(code));
        else
            return static_cast<R>(code);
    } else {
        SetLastError(code);
        return static_cast<R>(Fail);
    }
}

template <Library L, unsigned Index, class Fn, auto Fail>
struct Entry;

// One callable per table line, with the SDK function's exact parameters, so
// arguments convert at the call site as they would for the real function.
template <Library L, unsigned Index, class R, class... A, auto Fail>
struct Entry<L, Index, R(WINAPI*)(A...), Fail> {
    R operator()(A... args) const {
        DWORD error = 0;
        FARPROC p = Resolve(L, Index, &error);
        if (!p)
            return FailWith<R, Fail>(error);
        return reinterpret_cast<R(WINAPI*)(A...)>(reinterpret_cast<void*>(p))(args...);
    }
};

// Names of each table's entries, in table order (defined in DelayLoad.cpp).
extern const char* const* const EntryNames[LibraryCount];
extern const unsigned EntryCounts[LibraryCount];

} // namespace detail
} // namespace dl

// tv::msi::MsiGetProductInfoW and so on.
#define TV_DL_INDEX(name, fail) name##_index,
#define TV_DL_WRAPPER(name, fail)                                                           \
    inline constexpr dl::detail::Entry<TV_DL_CURRENT_LIB, index::name##_index, decltype(&::name), \
                                       fail>                                                \
        name{};
#define TV_DL_NAMESPACE(id, file, table, ns)                     \
    namespace ns {                                               \
    namespace index { enum { table(TV_DL_INDEX) count }; }      \
    }
TV_DL_LIBRARIES(TV_DL_NAMESPACE)
#undef TV_DL_NAMESPACE

#define TV_DL_CURRENT_LIB dl::Version
namespace version { TV_DL_VERSION_FUNCTIONS(TV_DL_WRAPPER) }
#undef TV_DL_CURRENT_LIB
#define TV_DL_CURRENT_LIB dl::Msi
namespace msi { TV_DL_MSI_FUNCTIONS(TV_DL_WRAPPER) }
#undef TV_DL_CURRENT_LIB
#define TV_DL_CURRENT_LIB dl::Psapi
namespace psapi { TV_DL_PSAPI_FUNCTIONS(TV_DL_WRAPPER) }
#undef TV_DL_CURRENT_LIB
#define TV_DL_CURRENT_LIB dl::WinInet
namespace wininet { TV_DL_WININET_FUNCTIONS(TV_DL_WRAPPER) }
#undef TV_DL_CURRENT_LIB
#define TV_DL_CURRENT_LIB dl::Crypt32
namespace crypt32 { TV_DL_CRYPT32_FUNCTIONS(TV_DL_WRAPPER) }
#undef TV_DL_CURRENT_LIB
#define TV_DL_CURRENT_LIB dl::WinTrust
namespace wintrust { TV_DL_WINTRUST_FUNCTIONS(TV_DL_WRAPPER) }
#undef TV_DL_CURRENT_LIB
#undef TV_DL_WRAPPER

} // namespace tv

// The notification hook of the toolchain's delay loading: applies the same
// policy to anything that is ever delay-imported. A library that is refused,
// or that cannot be loaded from the system folder, fails to load (delay
// loading reports it); it is never left to the default search.
struct DelayLoadInfo;
extern "C" FARPROC WINAPI DelayLoadNotifyHook(unsigned notification, DelayLoadInfo* info);
