// Stand-in for the outside billboard library "TVExternalUI.dll": records the
// arguments and returns TV_STANDIN_RESULT.
// Record: TVExternalUIInstall <package> <properties> <rtl: 0/1> <billboard type>
#include "../standin_record.h"

extern "C" __declspec(dllexport) int WINAPI TVExternalUIInstall(const wchar_t* package, const wchar_t* properties,
                                                               bool rightToLeft, int billboardType) {
    standin::Record(L"TVExternalUIInstall\t" + standin::Text(package) + L"\t" + standin::Text(properties) + L"\t" +
                    (rightToLeft ? L"1" : L"0") + L"\t" + standin::Num(billboardType));
    return standin::Result();
}
