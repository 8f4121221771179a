// oscheck SETUPINI LIST
// Exits 1 when some OS section named in [LIST] of SETUPINI matches the running
// system (its reported version and service pack), 0 when none does, 2 on bad
// arguments. Tests run it under Wine's per-program Version setting.
#include "foundation/OsRequirements.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {

class ProfileSource : public OsRequirementSource {
public:
    explicit ProfileSource(const wchar_t* path) : path_(path) {}
    void GetOsVersion(DWORD& major, DWORD& minor, DWORD& build, DWORD& platform) override {
        OSVERSIONINFOW vi = {};
        vi.dwOSVersionInfoSize = sizeof(vi);
        GetVersionExW(&vi);
        major = vi.dwMajorVersion;
        minor = vi.dwMinorVersion;
        build = vi.dwBuildNumber;
        platform = vi.dwPlatformId;
    }
    DWORD GetIniNumber(const wchar_t* section, const wchar_t* key) override {
        wchar_t buf[64] = {};
        GetPrivateProfileStringW(section, key, L"", buf, 64, path_.c_str());
        return wcstoul(buf, nullptr, 10);
    }
    bool GetIniSectionKeys(const wchar_t* section, std::vector<std::wstring>& keys) override {
        std::vector<wchar_t> buf(8192);
        if (!GetPrivateProfileSectionW(section, buf.data(), 8192, path_.c_str())) return false;
        for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) {
            std::wstring line = p;
            keys.push_back(line.substr(0, line.find(L'=')));
        }
        return true;
    }
    std::wstring GetRequiredMsiVersion() override { return L"3.1"; }

private:
    std::wstring path_;
};

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    ProfileSource source(argv[1]);
    return MatchesAnyOsRequirement(argv[2], source) ? 1 : 0;
}
