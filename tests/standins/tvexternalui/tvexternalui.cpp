// Stand-in for the outside billboard library "TVExternalUI.dll": records the
// arguments and returns TV_STANDIN_RESULT.
// Record: TVExternalUIInstall <package> <properties> <rtl: 0/1> <billboard type>
//         <visible top-level windows of the calling process>
#include "../standin_record.h"

static BOOL CALLBACK CountVisible(HWND window, LPARAM count) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(window)) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

extern "C" __declspec(dllexport) int WINAPI TVExternalUIInstall(const wchar_t* package, const wchar_t* properties,
                                                               bool rightToLeft, int billboardType) {
    standin::Record(L"TVExternalUIInstall\t" + standin::Text(package) + L"\t" + standin::Text(properties) + L"\t" +
                    (rightToLeft ? L"1" : L"0") + L"\t" + standin::Num(billboardType) + L"\t" +
                    [] {
                        int visible = 0;
                        EnumWindows(CountVisible, reinterpret_cast<LPARAM>(&visible));
                        return standin::Num(visible);
                    }());
    return standin::Result();
}
