/*
 * Reads and writes either a local file or an HTTP download through one object, and turns its bytes
 * into text by code page. Open picks the source from the name; after that ReadBytes, WriteBytes,
 * Seek and GetSize test m_internet first and otherwise use m_handle. The mark of a local file is
 * looked for inside Open, that of a URL once ReadText has the bytes; both results land in
 * m_codePage and m_bom, which decide how text is decoded and which mark is written. Open reports
 * its own failures as codes, while later ones travel as exceptions carrying the name.
 */
#include "foundation/File.h"

#include "foundation/FileSystem.h"
#include "foundation/InternetFile.h"

#include <cstring>
#include <new>
#include <vector>

namespace tv {

// The count starts at 1 with nothing open, so Close on an unused object frees it and finds no
// handle to release.
file::file()
    : m_internet(nullptr), m_handle(INVALID_HANDLE_VALUE), m_openCount(new LONG(1)), m_codePage(0), m_bom(0) {}

file::~file() {
    try {
        Close();
    } catch (...) {
        // A failed CloseHandle has nobody to report to here.
    }
}

// Closing the previous file can throw, so an exception may leave here even though opening failures
// are returned. For a URL the code page and mark flag keep their former values until ReadText sees
// the data.
DWORD file::Open(const zString& name, DWORD desiredAccess, DWORD shareMode, DWORD flagsAndAttributes,
                 DWORD creationDisposition, LPSECURITY_ATTRIBUTES security, HANDLE templateFile) {
    Close();
    // Close has freed the old count and left it null. Without a new one the next Close would skip
    // releasing the handle.
    m_openCount = new LONG(1);
    m_name = name;
    if (HasHttpPrefix(name) || HasHttpsPrefix(name)) {
        http_file* internet = new http_file(L"toys::file", 30000, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (!internet->OpenUrl(m_name.c_str(), nullptr,
                               INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE)) {
            // Taken before the two releases, which may change the last error. A code of 0 is
            // replaced below because the caller would read it as success.
            DWORD error = GetLastError();
            ReleaseInternetFile(internet);
            internet->Release();
            return error ? error : ERROR_INTERNET_INTERNAL_ERROR;
        }
        m_internet = internet;
        return 0;
    }
    HANDLE h = CreateFileWA(m_name, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes,
                            templateFile);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    m_handle = h;
    DetectEncoding();
    return 0;
}

// A null count makes a second call do nothing. The members are reset before the throw, so the
// object counts as closed even when CloseHandle failed, and the destructor does not try the handle
// again.
void file::Close() {
    BOOL closeFailed = FALSE;
    DWORD error = 0;
    if (m_openCount && InterlockedDecrement(m_openCount) == 0) {
        delete m_openCount;
        if (m_internet) {
            ReleaseInternetFile(m_internet);
            m_internet->Release();
        }
        if (m_handle != INVALID_HANDLE_VALUE && !CloseHandle(m_handle)) {
            closeFailed = TRUE;
            error = GetLastError();
        }
    }
    m_openCount = nullptr;
    m_handle = INVALID_HANDLE_VALUE;
    m_internet = nullptr;
    if (closeFailed) throw file_exception(m_name, error);
}

DWORD file::ReadBytes(void* buffer, DWORD count) {
    DWORD read = 0;
    if (m_internet) {
        // Both values are sampled before the read because ReadWithRetry may change them. A restart
        // during a read at position 0 is accepted, since nothing was delivered earlier; the same
        // restart at position 65536 throws.
        LONGLONG from = m_internet->Position();
        unsigned restarts = m_internet->RestartCount();
        if (!m_internet->ReadWithRetry(buffer, count, &read)) throw internet_file_exception(m_name);
        // The server sent the file from its start again: the bytes read before
        // this call cannot be matched with these.
        if (from != 0 && m_internet->RestartCount() != restarts)
            throw internet_file_exception(m_name, ERROR_HTTP_INVALID_SERVER_RESPONSE);
        return read;
    }
    if (!ReadFile(m_handle, buffer, count, &read, nullptr)) throw file_exception(m_name);
    return read;
}

// A URL is read-only here. For a local file the returned count can be lower than asked, and
// comparing the two is left to the caller.
DWORD file::WriteBytes(const void* buffer, DWORD count) {
    DWORD written = 0;
    if (m_internet) throw internet_file_exception(m_name, ERROR_NOT_SUPPORTED);
    if (!WriteFile(m_handle, buffer, count, &written, nullptr)) throw file_exception(m_name);
    return written;
}

DWORD file::Seek(LONG distance, DWORD moveMethod, LONG* high) {
    if (m_internet) {
        // The low half passes through DWORD so that its sign does not spread into the high half:
        // high 0 with distance -1 gives 4294967295. Without high, distance stays signed and -1
        // means one byte back.
        LONGLONG offset = high ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*high)) << 32) |
                                                       static_cast<DWORD>(distance))
                               : distance;
        LONGLONG pos = m_internet->Seek(offset, moveMethod);
        if (pos < 0) throw internet_file_exception(m_name);
        if (high) *high = static_cast<LONG>(pos >> 32);
        return static_cast<DWORD>(pos);
    }
    DWORD pos = SetFilePointer(m_handle, distance, high, moveMethod);
    // With high given, 0xFFFFFFFF can be the low half of a real position, so the last error
    // decides. Without high it is taken as a failure at once.
    if (pos == INVALID_SET_FILE_POINTER) {
        DWORD error = GetLastError();
        if (!high) throw file_exception(m_name, error);
        if (error != NO_ERROR) throw file_exception(m_name, error);
    }
    return pos;
}

DWORD file::GetSize(DWORD* high) {
    if (m_internet) {
        LONGLONG size = m_internet->GetSize();
        if (size < 0) throw internet_file_exception(m_name);
        if (high) *high = static_cast<DWORD>(static_cast<ULONGLONG>(size) >> 32);
        return static_cast<DWORD>(size);
    }
    // A size whose low part is 0xFFFFFFFF is told apart by the last error.
    SetLastError(NO_ERROR);
    DWORD size = GetFileSize(m_handle, high);
    if (size == INVALID_FILE_SIZE) {
        DWORD error = GetLastError();
        if (error != NO_ERROR) throw file_exception(m_name, error);
    }
    return size;
}

// Tries the two-byte marks, then the three-byte one, and overwrites any code page set before.
// Failures are swallowed, so a handle that has no size or cannot seek ends up as code page 0
// without a mark, and Open still succeeds.
void file::DetectEncoding() {
    DWORD high = 0;
    DWORD size = 0;
    try {
        size = GetSize(&high);
    } catch (const win32_exception&) {
        size = 0;
        high = 0;
    }
    // A size of exactly 4 GiB has a low half of 0 and would otherwise pass for an empty file.
    bool big = high != 0;
    try {
        if (big || size >= 2) {
            BYTE b[2] = {0, 0};
            Seek(0, FILE_BEGIN);
            if (ReadBytes(b, 2) == 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
                m_codePage = b[0] == 0xFF ? 1200 : 1201;
                m_bom = 1;
                Seek(0, FILE_BEGIN);
                return;
            }
        }
    } catch (const win32_exception&) {
    }
    try {
        if (big || size >= 3) {
            BYTE b[3] = {0, 0, 0};
            Seek(0, FILE_BEGIN);
            if (ReadBytes(b, 3) == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
                m_codePage = 65001;
                m_bom = 1;
                Seek(0, FILE_BEGIN);
                return;
            }
        }
    } catch (const win32_exception&) {
    }
    m_codePage = 0;
    m_bom = 0;
    try {
        Seek(0, FILE_BEGIN);
    } catch (const win32_exception&) {
    }
}

unsigned long long file::ReadAll(BYTE*& buffer) { return ReadAllUpTo(buffer, kReadAllLimit); }

unsigned long long file::ReadAllUpTo(BYTE*& buffer, unsigned long long limit) {
    DWORD high = 0;
    DWORD size = 0;
    // The download is asked directly because GetSize would throw on the negative answer that a
    // missing length gives.
    if (m_internet) {
        LONGLONG known = m_internet->GetSize();
        // No length (a chunked answer, or one that ends with the connection):
        // the data runs to its end.
        if (known < 0 && GetLastError() == 0) return ReadToEnd(buffer, limit);
        if (known < 0) throw internet_file_exception(m_name);
        high = static_cast<DWORD>(static_cast<ULONGLONG>(known) >> 32);
        size = static_cast<DWORD>(known);
    } else {
        size = GetSize(&high);
    }
    if (size == 0 && high == 0) return 0;
    if (high != 0 || size > limit) throw file_exception(m_name, ERROR_FILE_TOO_LARGE);
    Seek(0, FILE_BEGIN);
    // The sum is a DWORD. With ReadAll's limit of 0xFFFFFFFD it reaches at most 0xFFFFFFFF and
    // does not wrap.
    BYTE* block = new (std::nothrow) BYTE[size + 2];
    if (!block) throw file_exception(m_name, ERROR_NOT_ENOUGH_MEMORY);
    DWORD read = 0;
    try {
        read = ReadBytes(block, size);
    } catch (...) {
        delete[] block;
        throw;
    }
    // The zeros follow the bytes really read, which may be fewer than size. The caller's old block
    // is freed after this point, so a failed read leaves it intact.
    block[read] = 0;
    block[read + 1] = 0;
    delete[] buffer;
    buffer = block;
    return read;
}

unsigned long long file::ReadToEnd(BYTE*& buffer, unsigned long long limit) {
    Seek(0, FILE_BEGIN);
    const DWORD kBlock = 65536;
    std::vector<BYTE> data;
    BYTE* block = nullptr;
    try {
        // The vector grows by a full block and is cut back to what arrived: reads of 65536, 1000
        // and 0 bytes leave 66536. The limit is checked after each block, so memory overshoots it
        // by one block at most.
        for (;;) {
            size_t have = data.size();
            data.resize(have + kBlock);
            DWORD read = ReadBytes(data.data() + have, kBlock);
            data.resize(have + read);
            if (data.size() > limit) throw file_exception(m_name, ERROR_FILE_TOO_LARGE);
            if (read == 0) break;
        }
        if (data.empty()) return 0;
        block = new BYTE[data.size() + 2];
    } catch (const std::bad_alloc&) {
        throw file_exception(m_name, ERROR_NOT_ENOUGH_MEMORY);
    }
    memcpy(block, data.data(), data.size());
    block[data.size()] = 0;
    block[data.size() + 1] = 0;
    delete[] buffer;
    buffer = block;
    return data.size();
}

int file::ReadText(zString& target) {
    BYTE* bytes = nullptr;
    // Conversions count in int: a longer text would come back empty as if read.
    unsigned long long n = ReadAllUpTo(bytes, 0x7FFFFFFFu);
    int result = 0;
    // Has to run before GetBomLength, which works from the code page and flag set here.
    if (n > 0 && m_internet) DetectEncodingOf(bytes, n);
    if (n > 0) {
        DWORD skip = GetBomLength();
        // SetBom can raise the flag for data that has no mark. One byte with a skip of 3 would
        // make n - skip wrap around.
        if (skip > n) skip = static_cast<DWORD>(n);
        int length = static_cast<int>(n - skip);
        if (length == 0) {
            // Only the mark: the text is empty.
            target = L"";
        } else {
            DWORD cp = m_codePage;
            result = MultiByteToZString(target, reinterpret_cast<const char*>(bytes + skip), length, cp);
        }
    }
    delete[] bytes;
    return result;
}

// Without a mark the code page is kept, so one chosen through SetCodePage before reading a URL
// still applies. A mark in the data overrides it.
void file::DetectEncodingOf(const BYTE* b, unsigned long long n) {
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        m_codePage = b[0] == 0xFF ? 1200 : 1201;
        m_bom = 1;
    } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        m_codePage = 65001;
        m_bom = 1;
    } else if (m_bom && IsUnicode()) {
        // A mark the previous file had says nothing about this one.
        m_bom = 0;
    }
}

DWORD file::GetBomLength() const {
    if (!m_bom) return 0;
    if (m_codePage == 1200 || m_codePage == 1201) return 2;
    if (m_codePage == 65001) return 3;
    return 0;
}

bool file::SetCodePage(DWORD codePage) {
    if (m_bom && IsUnicode()) return false;
    m_codePage = codePage;
    return true;
}

// Writes at the current position, so it belongs before the first WriteText, which adds no mark
// itself.
DWORD file::WriteBom() {
    if (!m_bom) return 0;
    static const BYTE le[] = {0xFF, 0xFE}, be[] = {0xFE, 0xFF}, utf8[] = {0xEF, 0xBB, 0xBF};
    switch (m_codePage) {
    case 1200: return WriteBytes(le, 2);
    case 1201: return WriteBytes(be, 2);
    case 65001: return WriteBytes(utf8, 3);
    default: return 0;
    }
}

} // namespace tv

bool HasHttpPrefix(const zString& name) { return StartsWithNoCase(name.c_str(), L"http://"); }
bool HasHttpsPrefix(const zString& name) { return StartsWithNoCase(name.c_str(), L"https://"); }

DWORD WriteText(tv::file& f, const zString& text) {
    UINT cp = f.GetCodePage();
    // The first call measures, the second converts. The counts include the terminator, which is
    // cut off below: "abc" in code page 1200 gives 8 bytes, of which 6 are written.
    int size = text.ToMultiByte(nullptr, 0, cp);
    std::vector<char> bytes(size > 0 ? static_cast<size_t>(size) : 1u);
    int n = size > 0 ? text.ToMultiByte(bytes.data(), size, cp) : 0;
    if (n <= 0) {
        // A code page the system cannot convert to.
        DWORD error = GetLastError();
        throw tv::file_exception(f.Name(), error ? error : ERROR_INVALID_PARAMETER);
    }
    int terminator = (cp == 1200 || cp == 1201) ? 2 : 1;
    if (n < terminator) return 0;
    return f.WriteBytes(bytes.data(), static_cast<DWORD>(n - terminator));
}

DWORD ReadTextFile(const zString& path, zString& target, DWORD* codePage, BYTE* bom) {
    tv::file f;
    DWORD error = f.Open(path, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING, nullptr, nullptr);
    if (error) return error;
    if (codePage && *codePage != static_cast<DWORD>(-1)) f.SetCodePage(*codePage);
    f.ReadText(target);
    if (codePage) *codePage = f.GetCodePage();
    if (bom) *bom = f.HasBom() ? 1 : 0;
    // Closed by hand so that a failure is thrown to the caller; the destructor would swallow it.
    f.Close();
    return 0;
}
