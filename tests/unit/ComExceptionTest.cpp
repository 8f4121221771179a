// com_exception takes what the thread's COM error information says, or the
// system's text for the HRESULT.
#include <gtest/gtest.h>
#include "launcher/ComException.h"

#include <oleauto.h>
#include <string>

namespace {

// Both GUIDs belong to the test alone: this one goes straight into the error information, while
// kSourceClass has to be found through the registry.
const GUID kInterface = {0x5B1E7C20, 0x3D4A, 0x4E6F, {0x9A, 0x81, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}};
const CLSID kSourceClass = {0x6C2F8D31, 0x4E5B, 0x4F70, {0xAB, 0x92, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82}};

// Error information as a failing COM object leaves it for its caller.
void SetThreadErrorInfo(const wchar_t* description, const wchar_t* source) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(S_OK, CreateErrorInfo(&create));
    create->SetDescription(const_cast<wchar_t*>(description));
    create->SetSource(const_cast<wchar_t*>(source));
    create->SetGUID(kInterface);
    IErrorInfo* info = nullptr;
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    // The thread's slot takes its own reference, so the object outlives the two Release calls
    // below.
    SetErrorInfo(0, info);
    info->Release();
    create->Release();
}

TEST(ComException, TakesTheThreadsErrorInformation) {
    CoInitialize(nullptr);
    // A ProgID of the test's own with a CLSID behind it.
    const std::wstring progId = L"TvComTest.Source" + std::to_wstring(GetCurrentProcessId());
    HKEY key = nullptr;
    // Creating the nested key also creates the ProgID key above it; the process ID in the name
    // keeps parallel runs from sharing one.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, (progId + L"\\CLSID").c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // Must spell the same value as kSourceClass. sizeof counts bytes and includes the terminating
    // null, which REG_SZ data needs.
    const wchar_t clsid[] = L"{6C2F8D31-4E5B-4F70-AB92-3D4E5F607182}";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), sizeof(clsid));
    RegCloseKey(key);

    struct Row {
        const char* name;
        const wchar_t* source;
        bool sourceKnown;
    } rows[] = {{"known_source", progId.c_str(), true}, {"unknown_source", L"TvComTest.NoSuchSource", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Has to come before the constructor, and anew in each row, since the source string
        // differs.
        SetThreadErrorInfo(L"The widget broke", r.source);
        com_exception e(static_cast<HRESULT>(0x80040201));
        EXPECT_EQ(static_cast<HRESULT>(0x80040201), e.Error());
        EXPECT_STREQ(L"The widget broke", e.Description().c_str());
        EXPECT_STREQ(r.source, e.Source().c_str());
        EXPECT_TRUE(IsEqualGUID(kInterface, e.InterfaceId()));
        // A source without a registered CLSID keeps its name but yields GUID_NULL.
        EXPECT_TRUE(IsEqualGUID(r.sourceKnown ? kSourceClass : GUID_NULL, e.SourceClassId()));
        EXPECT_STREQ("The widget broke", e.what());
        // Copies carry all of it.
        com_exception copy(e);
        EXPECT_STREQ(L"The widget broke", copy.Description().c_str());
        EXPECT_STREQ(r.source, copy.Source().c_str());
        EXPECT_TRUE(IsEqualGUID(e.SourceClassId(), copy.SourceClassId()));
        EXPECT_STREQ(e.what(), copy.what());
    }
    // Removes the ProgID key with its CLSID subkey; RegDeleteKeyW would refuse a key that still
    // has subkeys.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, progId.c_str());
    CoUninitialize();
}

TEST(ComException, WithoutErrorInformationTheSystemsText) {
    // Empties the thread's slot, so nothing left by an earlier test can stand in for the system's
    // text.
    SetErrorInfo(0, nullptr);
    com_exception memory(E_OUTOFMEMORY);
    wchar_t text[512] = {};
    // The expected text is asked of the system, so the test does not depend on the display
    // language; the comparison is exact, including any line break at the end.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(E_OUTOFMEMORY), 0, text, 512, nullptr);
    // Two empty strings would compare equal below and prove nothing.
    ASSERT_NE(L'\0', text[0]);
    EXPECT_STREQ(text, memory.Description().c_str());
    EXPECT_TRUE(memory.Source().empty());
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, memory.InterfaceId()));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, memory.SourceClassId()));
    // An HRESULT the system has no text for.
    com_exception unknown(static_cast<HRESULT>(0xA7F01234));
    EXPECT_STREQ(L"Unknown error", unknown.Description().c_str());
    EXPECT_STREQ("Unknown error", unknown.what());
}

} // namespace
