/*
 * Finds a container of named files appended behind an executable's PE image, reads its directory
 * and writes entries out to disk. The STREAM constructor computes the image end with
 * FindStreamOffset, reads the header there and walks the entry records into a map, from which
 * lookups and extraction then work. ExtractEntry opens its own handle on the container and takes a
 * stored or an inflating path, undoing the byte scrambling on the way or, for one flag, in a
 * second pass over the finished file. The scrambling key derives from the entry's name, so a name
 * must be decoded exactly for its data to be readable.
 */
#include "launcher/SetupStream.h"
#include "launcher/Setup.h"
#include "foundation/FileSystem.h"

#include <zlib.h>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

// Thirteen bytes with no terminator, so these must be compared by length with memcmp and not with
// string functions.
const char kStreamMagic[13] = {'T', 'V', 'S', 'e', 't', 'u', 'p', 'S', 't', 'r', 'e', 'a', 'm'};
const char kLegacyStreamMagic[13] = {'T', 'v', 'S', 'e', 't', 'u', 'p', 'L', 'e', 'g', 'a', 'c', 'y'};
const unsigned char kScrambleKeyConstant[4] = {0xA7, 0x3C, 0x5E, 0x91};

namespace {

// A version 1 record has a fixed size with the name inside it. Versions 2 and 3 share the 24-byte
// record and version 4 adds three 8-byte file times (24 + 24 = 48); in both cases the name follows
// the record.
const DWORD kRecordSizeV1 = 312;
const DWORD kRecordSizeV2 = 24;
const DWORD kRecordSizeV4 = 48;
const DWORD kInflateBlock = 16384;
// Stored data moves in whole scrambling blocks; the key restarts in each.
const DWORD kStoredChunk = 256 * kScrambleBlockSize;
// Windows of a whole-file descramble, so memory stays flat for big files.
const DWORD kDescrambleWindow = 4 * 1024 * 1024;

// The number readers assemble little-endian values byte by byte, so they work at unaligned offsets
// such as the size field at offset 10 of an entry record.
WORD Get16(const unsigned char* p) { return WORD(p[0] | (p[1] << 8)); }
DWORD Get32(const unsigned char* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
FILETIME GetFileTime8(const unsigned char* p) {
    FILETIME t;
    t.dwLowDateTime = Get32(p);
    t.dwHighDateTime = Get32(p + 4);
    return t;
}
// A zero time stands for "not recorded"; InflateStreamToFile then leaves that time of the output
// file alone.
bool IsZeroTime(const FILETIME& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }

bool SeekTo(HANDLE file, ULONGLONG position) {
    LARGE_INTEGER li;
    li.QuadPart = LONGLONG(position);
    return SetFilePointerEx(file, li, nullptr, FILE_BEGIN) != 0;
}

// Reads exactly `size` bytes: 0, ERROR_NO_MORE_ITEMS when fewer came, or the
// ReadFile error.
DWORD ReadExact(HANDLE file, void* buffer, DWORD size) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, size, &got, nullptr)) {
        DWORD e = GetLastError();
        return e ? e : ERROR_READ_FAULT;
    }
    return got == size ? 0 : ERROR_NO_MORE_ITEMS;
}

// Undoes the scrambling in place: swap the nibbles, XOR with the key byte, invert. With key byte
// 0x0F, 0x12 becomes 0x21, then 0x2E, then 0xD1. It is not its own inverse, so running it twice
// does not restore the input. `start` is the position of b[0] in the data, and keyLength must not
// be zero, which BuildScrambleKey ensures by giving no key for an empty name.
void ApplyKey(unsigned char* b, DWORD length, const unsigned char* key, DWORD keyLength,
              DWORD start) {
    DWORD k = start % keyLength;
    for (DWORD i = 0; i < length; ++i) {
        unsigned char x = b[i];
        x = (unsigned char)((x << 4) | (x >> 4));
        x ^= key[k];
        b[i] = (unsigned char)~x;
        if (++k == keyLength) k = 0;
    }
}

// Descrambles bytes that sit at `position` in an entry's data scrambled in
// 1,024-byte blocks: the key position restarts at every block boundary.
void ApplyKeyBlocks(unsigned char* b, DWORD length, ULONGLONG position, const unsigned char* key,
                    DWORD keyLength) {
    // Each pass handles the bytes up to the next block boundary. For position 1000 and length 100
    // the first pass covers 24 bytes from key position 1000 % keyLength, the second the other 76
    // from key position 0.
    DWORD i = 0;
    while (i < length) {
        DWORD inBlock = DWORD((position + i) % kScrambleBlockSize);
        DWORD stretch = kScrambleBlockSize - inBlock;
        if (stretch > length - i) stretch = length - i;
        ApplyKey(b + i, stretch, key, keyLength, inBlock);
        i += stretch;
    }
}

// Gives an empty string when the conversion fails, which later shows up as a missing key. The
// explicit length keeps the terminator out of the result, and both default-character arguments
// stay null because CP_UTF8 demands it.
std::string WideToNarrow(const zString& s, UINT codePage) {
    if (s.length() == 0) return std::string();
    int n = WideCharToMultiByte(codePage, 0, s.c_str(), int(s.length()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(codePage, 0, s.c_str(), int(s.length()), &out[0], n, nullptr, nullptr);
    return out;
}

// Owns one mapped view and unmaps it on destruction. Copying is disabled because two owners would
// unmap the same address.
class View {
public:
    View() = default;
    ~View() { Unmap(); }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    // The old view goes first, so pointers into it are dead after this call even when the new
    // mapping fails. The offset must be a multiple of the system's allocation granularity.
    bool Map(HANDLE mapping, ULONGLONG offset, SIZE_T size, DWORD access = FILE_MAP_READ) {
        Unmap();
        p_ = static_cast<unsigned char*>(
            MapViewOfFile(mapping, access, DWORD(offset >> 32), DWORD(offset), size));
        size_ = p_ ? size : 0;
        return p_ != nullptr;
    }
    void Unmap() {
        if (p_) UnmapViewOfFile(p_);
        p_ = nullptr;
        size_ = 0;
    }
    unsigned char* data() const { return p_; }
    SIZE_T size() const { return size_; }

private:
    unsigned char* p_ = nullptr;
    SIZE_T size_ = 0;
};

// Compares all 8 bytes of the header field with the name padded by zeros, so ".text" does not
// match ".text1". ASCII case is ignored.
bool SectionNameIs(const unsigned char* header, const char* name) {
    char n[8];
    size_t len = strlen(name);
    for (size_t i = 0; i < 8; ++i) n[i] = i < len ? name[i] : '\0';
    for (size_t i = 0; i < 8; ++i) {
        unsigned char a = header[i], b = (unsigned char)n[i];
        if (a >= 'A' && a <= 'Z') a = (unsigned char)(a + 32);
        if (b >= 'A' && b <= 'Z') b = (unsigned char)(b + 32);
        if (a != b) return false;
    }
    return true;
}

// Returns 0 so that callers can leave FindStreamOffset in one statement; 0 is its value for "no
// image end found".
DWORD BadImage() {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return 0;
}

} // namespace

// Computes where the PE image ends in the file, which is where appended data begins. Mode 0 also
// adds the size of the certificate table, so the result lies behind a signature. Every failure
// gives 0.
DWORD FindStreamOffset(const wchar_t* path, int mode) {
    if (!path || !*path) return 0;
    FileHandleHolder file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return 0;
    LARGE_INTEGER li;
    // An empty file is turned away here because Windows cannot create a mapping of zero length.
    if (!GetFileSizeEx(file.Get(), &li) || li.QuadPart <= 0) return 0;
    const ULONGLONG fileSize = ULONGLONG(li.QuadPart);
    FileHandleHolder mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.IsValid()) return 0;
    SYSTEM_INFO si;
    GetSystemInfo(&si);

    View head;
    // One page is normally enough for all headers; a larger view is mapped further down if the
    // section table does not fit.
    SIZE_T viewSize = SIZE_T(fileSize < si.dwPageSize ? fileSize : si.dwPageSize);
    if (!head.Map(mapping.Get(), 0, viewSize)) return 0;

    const unsigned char* v = head.data();
    if (head.size() < 64 || v[0] != 'M' || v[1] != 'Z') return BadImage();
    const ULONGLONG nt = Get32(v + 60);
    // 248 bytes are the signature (4), the file header (20) and a 32-bit optional header (224), so
    // the fixed-offset reads below stay inside the view.
    if (nt + 248 > head.size()) return BadImage();
    if (memcmp(v + nt, "PE\0\0", 4) != 0) return BadImage();
    const DWORD sectionCount = Get16(v + nt + 6);
    const DWORD optionalSize = Get16(v + nt + 20);
    const ULONGLONG opt = nt + 24;
    const WORD magic = Get16(v + opt);
    ULONGLONG dirs, dirCountAt;
    // 0x10b marks a 32-bit image and 0x20b a 64-bit one, whose wider fields push the data
    // directories back by 16 bytes. SizeOfHeaders sits at offset 60 in both.
    if (magic == 0x10b) {
        dirs = opt + 96;
        dirCountAt = opt + 92;
    } else if (magic == 0x20b) {
        dirs = opt + 112;
        dirCountAt = opt + 108;
    } else {
        return BadImage();
    }
    const DWORD sizeOfHeaders = Get32(v + opt + 60);
    const ULONGLONG sections = opt + optionalSize;
    const ULONGLONG headersEnd = sections + ULONGLONG(sectionCount) * 40;
    // The section table runs past the first page, so the view is enlarged to all headers. Mapping
    // again invalidates the old address, which is why v is reloaded.
    if (headersEnd > head.size() && sizeOfHeaders > head.size() && sizeOfHeaders <= fileSize) {
        if (!head.Map(mapping.Get(), 0, sizeOfHeaders)) return BadImage();
        v = head.data();
    }
    // From here on the section table is known to lie inside the view, and the directory count
    // inside the optional header.
    if (headersEnd > head.size() || dirCountAt + 4 > sections) return BadImage();
    const DWORD dirCount = Get32(v + dirCountAt);
    // Reads one data directory entry; an index beyond the count or beyond the optional header
    // yields zeros, the same as an absent directory.
    auto directory = [&](DWORD index, DWORD& address, DWORD& size) {
        address = size = 0;
        ULONGLONG at = dirs + ULONGLONG(index) * 8;
        if (index >= dirCount || at + 8 > sections) return;
        address = Get32(v + at);
        size = Get32(v + at + 4);
    };

    // The image end is the header size plus the raw size of each section. Headers of 0x400 with
    // sections of 0x1000 and 0x200 bytes end at 0x1600.
    ULONGLONG end = sizeOfHeaders;
    for (DWORD i = 0; i < sectionCount; ++i) end += Get32(v + sections + i * 40ull + 16);
    if (end > 0xFFFFFFFFull) return BadImage();

    // Debug data that the linker put behind the sections belongs to the image.
    ULONGLONG debugPart = 0;
    DWORD debugAddress, debugSize;
    directory(6, debugAddress, debugSize);
    // The directory holds a memory address, so the section containing it must be found to get a
    // file position. A ".debug" section counts only if it starts exactly there; otherwise .rdata
    // is tried before .text.
    if (debugAddress != 0) {
        const unsigned char* section = nullptr;
        ULONGLONG position = 0;
        bool found = false;
        for (DWORD i = 0; i < sectionCount && !found; ++i) {
            const unsigned char* s = v + sections + i * 40ull;
            if (SectionNameIs(s, ".debug") && Get32(s + 12) == debugAddress) {
                position = Get32(s + 20);
                found = true;
            }
        }
        if (!found) {
            for (const char* name : {".rdata", ".text"}) {
                for (DWORD i = 0; i < sectionCount && !section; ++i) {
                    const unsigned char* s = v + sections + i * 40ull;
                    if (SectionNameIs(s, name)) section = s;
                }
                if (section) break;
            }
            if (section) {
                const ULONGLONG va = Get32(section + 12), raw = Get32(section + 16);
                // Turns the memory address into a file offset: address 0x2050 in a section loaded
                // at 0x2000 and stored at 0x1400 gives 0x1450.
                if (debugAddress >= va && debugAddress <= va + raw) {
                    position = Get32(section + 20) + (debugAddress - va);
                    found = true;
                }
            }
        }
        // Each debug directory record has 28 bytes; a partial record at the end is ignored.
        const ULONGLONG count = debugSize / 28;
        if (found && count > 0 && position + count * 28 <= fileSize) {
            View extra;
            const unsigned char* d = nullptr;
            if (position + count * 28 <= head.size()) {
                d = v + position;
            } else {
                // A view can start only at a multiple of the allocation granularity, so it begins
                // below the wanted position. With 65536, position 70000 maps from 65536 and the
                // records start 4464 bytes into the view.
                ULONGLONG base = position - position % si.dwAllocationGranularity;
                if (extra.Map(mapping.Get(), base, SIZE_T(position - base + count * 28)))
                    d = extra.data() + (position - base);
            }
            if (d) {
                for (ULONGLONG i = 0; i < count; ++i) {
                    const unsigned char* e = d + i * 28;
                    const ULONGLONG dataSize = Get32(e + 16), pointer = Get32(e + 24);
                    // Only data reaching beyond the computed end is added; data inside a section
                    // is already part of the raw sizes.
                    if (pointer + dataSize > end) debugPart += dataSize;
                }
            }
        }
    }

    ULONGLONG result = end + debugPart;
    // Directory 4 is the certificate table, which signing appends to the file and no section size
    // covers.
    if (mode == 0) {
        DWORD certAddress, certSize;
        directory(4, certAddress, certSize);
        result += certSize;
    }
    if (result > 0xFFFFFFFFull) return BadImage();
    return DWORD(result);
}

// The key is as long as the name, each character XORed with the four constant bytes in rotation:
// "AB" gives 0x41 ^ 0xA7 = 0xE6 and 0x42 ^ 0x3C = 0x7E. A null or empty name gives nullptr. The
// caller frees the result with delete[].
unsigned char* BuildScrambleKey(const char* keyName) {
    if (!keyName) return nullptr;
    int n = lstrlenA(keyName);
    if (n <= 0) return nullptr;
    unsigned char* key = new (std::nothrow) unsigned char[size_t(n)];
    if (!key) return nullptr;
    for (int i = 0; i < n; ++i) key[i] = (unsigned char)(keyName[i] ^ kScrambleKeyConstant[i % 4]);
    return key;
}

// `start` lets a caller descramble a piece from the middle of the data. A null buffer still
// returns 1 if a key can be built, so the result then only tells whether the name is usable.
int DescrambleAt(unsigned char* buffer, DWORD length, const char* keyName, DWORD start) {
    unsigned char* key = BuildScrambleKey(keyName);
    if (!key) return 0;
    if (buffer) ApplyKey(buffer, length, key, DWORD(lstrlenA(keyName)), start);
    delete[] key;
    return 1;
}

int Descramble(unsigned char* buffer, DWORD length, const char* keyName) {
    return DescrambleAt(buffer, length, keyName, 0);
}

// Descrambles a whole file in place with a key that runs on without restarting at blocks, unlike
// ApplyKeyBlocks. A failure in a later window leaves the earlier ones already changed.
int DescrambleFile(const wchar_t* path, const char* keyName) {
    unsigned char* rawKey = BuildScrambleKey(keyName);
    if (!rawKey) return 0;
    std::unique_ptr<unsigned char[]> key(rawKey);
    const DWORD keyLength = DWORD(lstrlenA(keyName));
    FileHandleHolder file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return 0;
    LARGE_INTEGER li;
    if (!GetFileSizeEx(file.Get(), &li)) return 0;
    // An empty file has nothing to descramble and could not be mapped, so it counts as success.
    if (li.QuadPart == 0) return 1;
    FileHandleHolder mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
    if (!mapping.IsValid()) return 0;
    const ULONGLONG size = ULONGLONG(li.QuadPart);
    for (ULONGLONG at = 0; at < size; at += kDescrambleWindow) {
        ULONGLONG n = size - at < kDescrambleWindow ? size - at : kDescrambleWindow;
        View view;
        if (!view.Map(mapping.Get(), at, SIZE_T(n), FILE_MAP_WRITE)) return 0;
        // The key position carries over between windows: with a 5-byte key the second window, at
        // 4194304, starts at key byte 4.
        ApplyKey(view.data(), DWORD(n), key.get(), keyLength, DWORD(at % keyLength));
    }
    return 1;
}

// Returns 0 on success, a positive Windows error code, or a negative zlib code (-1 for a short
// write). ExtractCompressed relies on the sign to tell them apart. On failure the partly written
// output file stays.
int InflateStreamToFile(const wchar_t* output, StreamReadCallback read, void* context,
                        const FILETIME& creation, const FILETIME& lastWrite,
                        const FILETIME& lastAccess) {
    if (!read) return ERROR_INVALID_PARAMETER;
    z_stream z;
    // Zeroed allocator fields make zlib use its own default allocation functions.
    memset(&z, 0, sizeof(z));
    int rc = inflateInit2(&z, 15);
    if (rc != Z_OK) return rc;
    FileHandleHolder out(CreateFileW(output, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.IsValid()) {
        DWORD e = GetLastError();
        inflateEnd(&z);
        return int(e);
    }
    std::vector<unsigned char> in(kInflateBlock), produced(kInflateBlock);
    rc = Z_OK;
    while (rc != Z_STREAM_END) {
        DWORD got = 0;
        if (!read(in.data(), kInflateBlock, &got, context)) {
            DWORD e = GetLastError();
            inflateEnd(&z);
            return int(e ? e : ERROR_READ_FAULT);
        }
        // No more input. If the zlib stream has not reached its end by then, the check after the
        // loop reports Z_DATA_ERROR.
        if (got == 0) break;
        z.next_in = in.data();
        z.avail_in = got;
        // Keeps calling inflate while it fills the output buffer, since more output may be pending
        // for the same input. When the data ended exactly at a full buffer, the extra call gives
        // Z_BUF_ERROR with no output, which is deliberately not among the errors below.
        do {
            z.next_out = produced.data();
            z.avail_out = kInflateBlock;
            rc = inflate(&z, Z_NO_FLUSH);
            // Z_NEED_DICT is positive and would pass for a Windows error code; no dictionary is
            // available, so the data cannot be inflated.
            if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
            if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
                inflateEnd(&z);
                return rc;
            }
            DWORD have = kInflateBlock - z.avail_out;
            if (have) {
                DWORD written = 0;
                if (!WriteFile(out.Get(), produced.data(), have, &written, nullptr)) {
                    DWORD e = GetLastError();
                    inflateEnd(&z);
                    return int(e);
                }
                if (written != have) {
                    inflateEnd(&z);
                    return -1;
                }
            }
        } while (z.avail_out == 0 && rc != Z_STREAM_END);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return Z_DATA_ERROR;
    // Set after the last write, because writing would update the last-write time again.
    SetFileTime(out.Get(), IsZeroTime(creation) ? nullptr : &creation,
                IsZeroTime(lastAccess) ? nullptr : &lastAccess,
                IsZeroTime(lastWrite) ? nullptr : &lastWrite);
    return 0;
}

// ---------------------------------------------------------------------------

DWORD STREAM_ENTRY::Read(HANDLE file, DWORD position) {
    // The caller must have set streamVersion and moved the file pointer to `position`; both decide
    // how the bytes are read and where the data is taken to start.
    ULONGLONG dataStart;
    if (streamVersion < 2) {
        unsigned char r[kRecordSizeV1];
        if (DWORD e = ReadExact(file, r, sizeof(r))) return e;
        // The version 1 name is an ANSI string in a 260-byte field; without a terminator in that
        // field the record is rejected.
        const void* nul = memchr(r, 0, 260);
        if (!nul) return ERROR_INVALID_DATA;
        int length = int(static_cast<const unsigned char*>(nul) - r);
        std::wstring text;
        // MultiByteToWideChar fails for a length of zero, so an empty name skips the conversion.
        if (length > 0) {
            int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(r), length, nullptr, 0);
            if (n <= 0) return ERROR_INVALID_DATA;
            text.resize(size_t(n));
            MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(r), length, &text[0], n);
        }
        name = zString(text.c_str(), zString::size_type(text.size()));
        flags = Get32(r + 260);
        size = Get32(r + 268);
        compressed = Get16(r + 280);
        dataStart = ULONGLONG(position) + kRecordSizeV1;
    } else {
        const DWORD recordSize = streamVersion < 4 ? kRecordSizeV2 : kRecordSizeV4;
        unsigned char r[kRecordSizeV4];
        if (DWORD e = ReadExact(file, r, recordSize)) return e;
        const DWORD nameLength = Get32(r);
        // The length counts bytes, two per character. This limit is what keeps the two fixed-size
        // stack buffers below from overflowing.
        if (nameLength > kMaxStreamNameChars * 2) return ERROR_INVALID_DATA;
        flags = Get32(r + 4);
        size = Get32(r + 10);
        compressed = Get16(r + 22);
        if (streamVersion >= 4) {
            creationTime = GetFileTime8(r + 24);
            lastWriteTime = GetFileTime8(r + 32);
            lastAccessTime = GetFileTime8(r + 40);
        }
        unsigned char n[kMaxStreamNameChars * 2];
        if (nameLength) {
            if (DWORD e = ReadExact(file, n, nameLength)) return e;
        }
        wchar_t text[kMaxStreamNameChars];
        DWORD units = 0;
        // Works on whole pairs, so an odd last byte is dropped: 7 bytes give 3 characters.
        for (DWORD i = 0; i + 1 < nameLength; i += 2) {
            wchar_t c = wchar_t(n[i] | (n[i + 1] << 8));
            if (c == 0) break; // a C string ends here for every later reader
            text[units++] = c;
        }
        name = zString(text, units);
        // Uses the full stored name length even if the name ended early at a zero, since the data
        // starts behind all of its bytes.
        dataStart = ULONGLONG(position) + recordSize + nameLength;
    }
    // Offsets are kept in 32 bits, so an entry must end within the first 4 GB of the file.
    if (dataStart + size > 0xFFFFFFFFull) return ERROR_INVALID_DATA;
    dataOffset = DWORD(dataStart);
    return 0;
}

// Uses the calling thread's code page, so the bytes, and any key built from them, depend on the
// thread's locale for non-ASCII names.
std::string STREAM_ENTRY::AnsiName() const { return WideToNarrow(name, CP_THREAD_ACP); }

// The name used as key for compressed entries: UTF-8 from version 3 on, the thread's code page
// before. It is converted once; the separate flag also remembers an empty result. The pointer
// belongs to the entry.
const char* STREAM_ENTRY::GetKeyName() {
    if (!haveKeyName_) {
        keyName_ = WideToNarrow(name, streamVersion >= 3 ? CP_UTF8 : CP_THREAD_ACP);
        haveKeyName_ = true;
    }
    return keyName_.c_str();
}

// Ignores case, so in a container ordered by it "setup.ini" and "Setup.INI" are the same key.
bool StreamNameLess::operator()(const zString& a, const zString& b) const {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

// Failures are left in the object's state: opened_ says whether there is a handle to close, valid_
// whether a known header was found, and lastError_ why opening or seeking failed.
STREAM::STREAM(const wchar_t* path) {
    if (!path) return;
    path_ = path;
    offset_ = FindStreamOffset(path, 1);
    file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        lastError_ = GetLastError();
        return;
    }
    opened_ = 1;

    unsigned char header[kStreamHeaderSize];
    DWORD count = 0;
    auto seek = [&]() -> bool {
        if (offset_ == 0) { // no image end found: nothing to read
            lastError_ = ERROR_BAD_EXE_FORMAT;
            return false;
        }
        if (!SeekTo(file_, offset_)) {
            lastError_ = GetLastError();
            return false;
        }
        return true;
    };
    // Returns false only if nothing could be read. A short or unknown header returns true with
    // version_ 0. The legacy format has no version field that is read here and counts as version
    // 1.
    auto readHeader = [&]() -> bool {
        DWORD got = 0;
        if (!ReadFile(file_, header, kStreamHeaderSize, &got, nullptr) || got == 0) return false;
        version_ = 0;
        if (got == kStreamHeaderSize) {
            if (memcmp(header, kLegacyStreamMagic, 13) == 0)
                version_ = 1;
            else if (memcmp(header, kStreamMagic, 13) == 0)
                version_ = Get32(header + 16);
            // Read regardless of the magic, so the count means something only together with a
            // non-zero version_.
            count = Get16(header + 14);
        }
        valid_ = version_ != 0;
        return true;
    };

    if (!seek()) return;
    if (!readHeader()) {
        version_ = 4;
        return;
    }
    if (version_ == 0 || count == 0) {
        // A stream appended after signing lies behind the certificate table.
        DWORD o = FindStreamOffset(path, 0);
        // A failed lookup returns 0 and must not replace the first offset. Without a certificate
        // table both offsets agree and the same header is read again.
        if (o > offset_) offset_ = o;
        if (!seek() || !readHeader()) return;
        if (version_ == 0 || count == 0) {
            version_ = 4;
            return;
        }
    }
    if (valid_) ReadEntries(count);
}

// Records and data alternate, so each record's position follows from the one before it. The first
// unreadable record ends the walk, as the next position is then unknown; entries read before it
// remain usable.
void STREAM::ReadEntries(DWORD count) {
    ULONGLONG position = ULONGLONG(offset_) + kStreamHeaderSize;
    for (DWORD i = 0; i < count; ++i) {
        if (position > 0xFFFFFFFFull || !SeekTo(file_, position)) break;
        STREAM_ENTRY* entry = new (std::nothrow) STREAM_ENTRY;
        if (!entry) break;
        entry->streamVersion = version_;
        if (entry->Read(file_, DWORD(position)) != 0) {
            delete entry;
            break;
        }
        position = ULONGLONG(entry->dataOffset) + entry->size;
        // emplace does not replace an existing key, so the first of two equal names wins and the
        // later entry is freed here.
        if (!entries_.emplace(entry->name, entry).second) delete entry;
    }
}

STREAM::~STREAM() {
    // The map owns its entries, so pointers handed out by Find die with the STREAM.
    if (opened_) {
        for (auto& e : entries_) delete e.second;
        entries_.clear();
        CloseHandle(file_);
    }
}

const STREAM_ENTRY* STREAM::Find(const zString& name) const {
    if (!opened_) return nullptr;
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second;
}

bool STREAM::Exists(const zString& name) const { return Find(name) != nullptr; }

// Adds up the bytes entries occupy in the container, which for compressed ones is the compressed
// size. The sum fits in 32 bits because entries do not overlap and Read rejects any that end
// beyond that range.
DWORD STREAM::GetTotalSize() const {
    DWORD total = 0;
    for (auto& e : entries_) total += e.second->size;
    return total;
}

int STREAM::Extract(const zString& name, const zString& output, IStreamProgress* progress) {
    // The const is removed because extraction may fill the entry's cached key name.
    STREAM_ENTRY* entry = const_cast<STREAM_ENTRY*>(Find(name));
    if (!entry || output.length() == 0) return 0;
    return ExtractEntry(entry, entry->dataOffset, output.c_str(), progress);
}

// The callback chooses the output path for each entry. Returning false or leaving the path empty
// stops the run with 0, and files already extracted stay on disk.
int STREAM::ExtractAll(ExtractAllCallback callback, void* context, IStreamProgress* progress) {
    if (!opened_ || !callback || entries_.empty()) return 0;
    for (auto& e : entries_) {
        zString output;
        if (!callback(e.second, context, output) || output.length() == 0) return 0;
        if (!ExtractEntry(e.second, e.second->dataOffset, output.c_str(), progress)) return 0;
    }
    return 1;
}

int STREAM::ExtractEntry(STREAM_ENTRY* entry, DWORD offset, const wchar_t* output,
                         IStreamProgress* progress) {
    if (!opened_) return 0;
    // A handle of its own keeps extraction independent of the file pointer of file_.
    FileHandleHolder in(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in.IsValid()) {
        lastError_ = GetLastError();
        return 0;
    }
    if (!SeekTo(in.Get(), offset)) {
        lastError_ = GetLastError();
        return 0;
    }
    // A non-zero answer from OnProgress cancels, here before any output file has been created.
    if (progress && progress->OnProgress(0, entry->size)) return 0;
    int result = entry->compressed ? ExtractCompressed(output, entry, in.Get(), progress)
                                   : ExtractStored(output, entry, in.Get(), progress);
    in.Close();
    // Whole-file scrambling is undone only after the output is complete and closed. If the block
    // flag is set too, the data was already descrambled while copying and a second pass would
    // garble it.
    if (result && (entry->flags & kStreamFlagScrambledFile) &&
        !(entry->flags & kStreamFlagScrambledBlocks)) {
        // A file left scrambled is not the file the setup shipped.
        if (!DescrambleFile(output, entry->AnsiName().c_str())) result = 0;
    }
    return result;
}

int STREAM::ExtractStored(const wchar_t* output, STREAM_ENTRY* entry, HANDLE file,
                          IStreamProgress* progress) {
    const bool scrambled = (entry->flags & kStreamFlagScrambledBlocks) != 0;
    std::unique_ptr<unsigned char[]> key;
    DWORD keyLength = 0;
    // The key is built before the output is created, so an entry without a usable name fails
    // without leaving an empty file.
    if (scrambled) {
        std::string keyName = entry->AnsiName();
        key.reset(BuildScrambleKey(keyName.c_str()));
        if (!key) return 0;
        keyLength = DWORD(keyName.size());
    }
    FileHandleHolder out(CreateFileW(output, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.IsValid()) {
        lastError_ = GetLastError();
        return 0;
    }
    // For an empty entry the loop below does not run and an empty output file results.
    std::vector<unsigned char> buffer(entry->size < kStoredChunk ? entry->size : kStoredChunk);
    DWORD remaining = entry->size, done = 0;
    while (remaining > 0) {
        DWORD want = remaining < kStoredChunk ? remaining : kStoredChunk;
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), want, &got, nullptr) || got == 0)
            return 0; // the container ends inside this entry's data
        // `done` is still the position of the first byte of this chunk, so the key stays aligned
        // even when ReadFile returned fewer bytes than asked.
        if (scrambled) ApplyKeyBlocks(buffer.data(), got, done, key.get(), keyLength);
        DWORD written = 0;
        if (!WriteFile(out.Get(), buffer.data(), got, &written, nullptr) || written != got)
            return 0;
        done += got;
        remaining -= got;
        if (progress && progress->OnProgress(done, entry->size)) return 0;
    }
    // No flush to the disk: the files are temporary, read back through the
    // cache and deleted at the end of the run; forcing them out cost twice
    // the copy itself.
    return 1;
}

namespace {
// State passed through InflateStreamToFile to the read callback. `consumed` counts the entry's
// bytes read so far and is also the key position; a null key means the data is not scrambled. It
// lives on ExtractCompressed's stack and borrows the key.
struct CompressedReadContext {
    STREAM* stream;
    IStreamProgress* progress;
    STREAM_ENTRY* entry;
    HANDLE file;
    DWORD consumed;
    const unsigned char* key;
    DWORD keyLength;
};
} // namespace

int STREAM::ExtractCompressed(const wchar_t* output, STREAM_ENTRY* entry, HANDLE file,
                              IStreamProgress* progress) {
    CompressedReadContext c = {this, progress, entry, file, 0, nullptr, 0};
    std::unique_ptr<unsigned char[]> key;
    if (entry->flags & kStreamFlagScrambledBlocks) {
        const char* keyName = entry->GetKeyName();
        key.reset(BuildScrambleKey(keyName));
        if (!key) return 0;
        c.key = key.get();
        c.keyLength = DWORD(lstrlenA(keyName));
    }
    int rc = InflateStreamToFile(output, &STREAM::ReadCompressedChunk, &c, entry->creationTime,
                                 entry->lastWriteTime, entry->lastAccessTime);
    // Only positive values are Windows errors; negative zlib codes are not stored.
    if (rc > 0) lastError_ = DWORD(rc);
    return rc == 0 ? 1 : 0;
}

BOOL STREAM::ReadCompressedChunk(void* buffer, DWORD wanted, DWORD* got, void* context) {
    if (!context || !got) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CompressedReadContext& c = *static_cast<CompressedReadContext*>(context);
    *got = 0;
    // Never read past this entry: a truncated zlib stream must fail here, not
    // run on into the next entry's bytes.
    DWORD left = c.entry->size - c.consumed;
    // An entry of 20000 bytes is served as 16384, then 3616, then 0 with TRUE, which
    // InflateStreamToFile takes as the end of input.
    if (wanted > left) wanted = left;
    if (wanted == 0) return TRUE;
    if (!ReadFile(c.file, buffer, wanted, got, nullptr)) return FALSE;
    // Must come before `consumed` is advanced, because the key position is that of the first byte
    // in the buffer.
    if (c.key) ApplyKeyBlocks(static_cast<unsigned char*>(buffer), *got, c.consumed, c.key, c.keyLength);
    c.consumed += *got;
    if (c.progress) c.progress->OnProgress(c.consumed, c.entry->size);
    return TRUE;
}

// ---------------------------------------------------------------------------

bool IsPlainEntryName(const wchar_t* name) {
    if (!name || !*name) return false;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) return false;
    for (const wchar_t* p = name; *p; ++p) {
        if (*p < 0x20 || wcschr(L"\\/:*?\"<>|", *p)) return false;
    }
    // Device names stay devices with any extension and trailing blanks.
    std::wstring base(name);
    // Everything from the first dot on is ignored for the device test, so "nul.txt" is compared as
    // "nul" and "CON .txt" as "CON".
    size_t dot = base.find(L'.');
    if (dot != std::wstring::npos) base.resize(dot);
    while (!base.empty() && base.back() == L' ') base.pop_back();
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* d : devices)
        if (_wcsicmp(base.c_str(), d) == 0) return false;
    // COM0 to COM9 and LPT0 to LPT9, and the superscript digits 1 to 3.
    if (base.size() == 4 && (_wcsnicmp(base.c_str(), L"COM", 3) == 0 || _wcsnicmp(base.c_str(), L"LPT", 3) == 0) &&
        ((base[3] >= L'0' && base[3] <= L'9') || base[3] == L'\u00b9' || base[3] == L'\u00b2' ||
         base[3] == L'\u00b3'))
        return false;
    return true;
}

// Builds the full path of an entry directly inside the folder. `out` is emptied first, so it holds
// a path only when the result is true.
bool MakeEntryOutputPath(const wchar_t* folder, const wchar_t* name, zString& out) {
    out = L"";
    if (!folder || !*folder || !IsPlainEntryName(name)) return false;
    zString base = FullPath(zString(folder));
    if (base.empty()) return false;
    // The closing backslash makes the prefix test exact: without it "C:\ab" would pass as lying in
    // "C:\a".
    if (base.LastChar() != L'\\') base += L'\\';
    zString full = FullPath(base + name);
    // The resolved path is checked again, since resolving may change the name: it must still begin
    // with the folder and have something after it.
    if (full.empty() || full.length() <= base.length() ||
        _wcsnicmp(full.c_str(), base.c_str(), base.length()) != 0)
        return false;
    // Another backslash after the folder would mean a subfolder, while entries must land in the
    // folder itself.
    if (full.Find(L'\\', base.length()) != zString::npos) return false;
    out = full;
    return true;
}

BOOL StreamHasEntry(const STREAM* stream, const wchar_t* name) {
    if (!stream || !name) return FALSE;
    return stream->Exists(zString(name)) ? TRUE : FALSE;
}

BOOL HasSetupStream(const wchar_t* path) {
    if (!path || !*path) return FALSE;
    // Opens the file and reads the whole directory for one lookup. If opening or parsing fails
    // there are no entries, so the answer is simply FALSE.
    STREAM stream(path);
    return StreamHasEntry(&stream, L"Setup.INI");
}
