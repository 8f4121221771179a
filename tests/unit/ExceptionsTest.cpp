/*
 * Checks the exceptions that carry a Win32 error code: where the code comes from, how its text is
 * made and shared, and which base types catch them. Built without a code, they take the thread's
 * last error, so nothing may disturb it between the failing call and the construction. The text is
 * compared with what the system gives for the same code.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "foundation/Exceptions.h"
#include "support/TestProcess.h"

namespace {
// The system's own text for a code, or an empty string if it has none. FormatMessageW allocates
// the buffer, so it is freed here after the copy.
std::wstring SystemText(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring s = text ? text : L"";
    if (text) LocalFree(text);
    return s;
}
} // namespace

TEST(Win32Exception, CodeZeroHasNoText) {
    SetLastError(0);
    tv::win32_exception e;
    EXPECT_EQ(0u, e.code());
    EXPECT_STREQ(L"", e.Message());
    EXPECT_STREQ("", e.what());
}

TEST(Win32Exception, TakesTheLastErrorOfAFailedCall) {
    std::wstring missing = tvtest::MakeScratchDir(L"exceptions") + L"\\no such file.txt";
    // OPEN_EXISTING on a missing file fails and sets ERROR_FILE_NOT_FOUND, which is the 2 expected
    // below.
    HANDLE h = CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(INVALID_HANDLE_VALUE, h);
    // The name is copied between the failing call and the construction.
    tv::file_exception e{zString(missing.c_str())};
    EXPECT_EQ(2u, e.code());
    EXPECT_STREQ(missing.c_str(), e.name().c_str());
    // Without this check two empty texts would compare equal and the next line would prove
    // nothing.
    ASSERT_NE(L"", SystemText(2));
    EXPECT_EQ(SystemText(2), e.Message());
    EXPECT_STRNE("", e.what());
}

TEST(Win32Exception, FormatsOnceAndCopiesShareTheText) {
    tv::win32_exception e(ERROR_ACCESS_DENIED);
    // Addresses are compared here, not contents: the same pointer twice means the text was not
    // formatted a second time.
    const wchar_t* first = e.Message();
    EXPECT_EQ(first, e.Message());
    // A copy made after formatting and one made before both see the one text.
    tv::win32_exception early(ERROR_FILE_NOT_FOUND);
    tv::win32_exception earlyCopy(early);
    // Here the copy is asked first, and the original still returns the same pointer.
    EXPECT_EQ(earlyCopy.Message(), early.Message());
    tv::win32_exception late(e);
    EXPECT_EQ(first, late.Message());
    // The copy outlives the original, then formats nothing new.
    auto* original = new tv::win32_exception(ERROR_INVALID_HANDLE);
    tv::win32_exception survivor(*original);
    delete original;
    EXPECT_EQ(SystemText(ERROR_INVALID_HANDLE), survivor.Message());
    // Assignment joins the other's block.
    tv::win32_exception assigned(5);
    // The target gives up its own code 5 and takes over both the code and the text of the source.
    assigned = survivor;
    EXPECT_EQ(survivor.Message(), assigned.Message());
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), assigned.code());
}

TEST(Win32Exception, FamilyIsCaughtThroughEveryBase) {
    struct Case {
        int kind;
        bool asFile, asInternet;
    } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}};
    for (const Case& c : cases) {
        bool file = false, internet = false, base = false;
        DWORD code = 0;
        // Throws afresh for each try below, since one throw ends in the first handler that matches
        // and could not show the others.
        auto raise = [&] {
            if (c.kind == 0) throw tv::file_exception(zString(L"C:\\f"), 32);
            if (c.kind == 1) throw tv::internet_exception(12029);
            throw tv::internet_file_exception(zString(L"http://localhost/x"), 12007);
        };
        try { raise(); } catch (const tv::file_exception& e) { file = true; code = e.code(); } catch (...) {}
        try { raise(); } catch (const tv::internet_exception&) { internet = true; } catch (...) {}
        // For kind 2, which is both a file and an internet exception, this handler matches only if
        // the common base is present once. With two copies the conversion would be ambiguous and
        // catch (...) would take it.
        try { raise(); } catch (const tv::win32_exception&) { base = true; } catch (...) {}
        try { raise(); } catch (const std::exception& e) { EXPECT_NE(nullptr, e.what()); } catch (...) { ADD_FAILURE(); }
        EXPECT_EQ(c.asFile, file) << c.kind;
        EXPECT_EQ(c.asInternet, internet) << c.kind;
        EXPECT_TRUE(base) << c.kind;
        if (file) {
            EXPECT_EQ(c.kind == 0 ? 32u : 12007u, code);
        }
    }
    try {
        throw tv::internet_file_exception(zString(L"https://localhost/a"), 12002);
    } catch (const tv::file_exception& e) {
        EXPECT_STREQ(L"https://localhost/a", e.name().c_str());
        EXPECT_EQ(12002u, e.code());
    }
}

TEST(Win32Exception, ConstructionKeepsTheLastError) {
    SetLastError(ERROR_SHARING_VIOLATION);
    tv::file_exception e(zString(L"C:\\locked.txt"));
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), e.code());
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
    // Fetching the text calls into the system, which may change the last error; a handler must
    // still find the old value afterwards.
    e.Message();
    e.what();
    EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
}
