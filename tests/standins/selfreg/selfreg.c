/* A DLL that registers itself: DllRegisterServer writes HKEY_CLASSES_ROOT
   "TvSelfRegTest.Server" with the DLL's path as its default value, and
   DllUnregisterServer deletes it. Both answer the HRESULT in the variable
   TV_SELFREG_RESULT (hexadecimal) when it is set, after doing their work
   only when that HRESULT is a success. */
#include <windows.h>
#include <stdlib.h>

static HMODULE g_module;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

static HRESULT Wanted(void) {
    wchar_t text[32];
    DWORD n = GetEnvironmentVariableW(L"TV_SELFREG_RESULT", text, 32);
    return n && n < 32 ? (HRESULT)wcstoul(text, NULL, 16) : S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer(void) {
    HRESULT hr = Wanted();
    if (FAILED(hr)) return hr;
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"TvSelfRegTest.Server", 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return E_ACCESSDENIED;
    RegSetValueExW(key, NULL, 0, REG_SZ, (const BYTE*)path, (n + 1) * sizeof(wchar_t));
    RegCloseKey(key);
    return hr;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer(void) {
    HRESULT hr = Wanted();
    if (FAILED(hr)) return hr;
    LONG r = RegDeleteKeyW(HKEY_CLASSES_ROOT, L"TvSelfRegTest.Server");
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? hr : HRESULT_FROM_WIN32(r);
}
