#pragma once
// Reader of the setup stream: the container of named files appended behind a
// PE image (the launcher, or the engine library).
//
// Layout (all numbers little-endian), starting at the offset FindStreamOffset
// gives:
//   header, 46 bytes: magic[13] ("TVSetupStream", or kLegacyStreamMagic for
//   the oldest streams, which are always version 1), 1 byte unused,
//   count (u16) at 14, version (u32) at 16 (read only behind "TVSetupStream"),
//   26 bytes unused.
//   Then `count` entries back to back: record, name (from version 2 on),
//   `size` data bytes.
//   Record v1 (312 bytes): name[260] ANSI NUL-terminated, flags u32 at 260,
//     size u32 at 268, compressed u16 at 280.
//   Record v2/v3 (24 bytes): name length in bytes u32 at 0, flags u32 at 4,
//     size u32 at 10, compressed u16 at 22; the UTF-16LE name follows.
//   Record v4+ (48 bytes): the 24 bytes, then creation, last write and last
//     access FILETIMEs; the name follows.
//   Flags: bit 4 (0x10) the data is scrambled in 1,024-byte blocks (the key
//   position restarts in every block, compressed bytes are scrambled before
//   inflation); bit 2 (0x04) without bit 4: the extracted file is scrambled
//   as a whole. `size` counts the bytes in the container (compressed length).
//
// The legacy magic is the 13 ASCII letters "TvSetupLegacy".
//
// Scrambling (an obfuscation shared with the packer, not a protection): key
// byte i = key name byte i XOR kScrambleKeyConstant[i % 4] (A7 3C 5E 91),
// the key as long as the key name. Descrambling one byte with key byte k:
// swap its two 4-bit halves, XOR k, invert all bits. The key name is the
// entry name in the thread's ANSI code page, except for compressed entries of
// version 3 and above, which use UTF-8.
#include <windows.h>
#include <map>
#include <string>
#include "foundation/zString.h"

// The 13 magic bytes (no terminator) of a current stream.
extern const char kStreamMagic[13];
// The 13 magic bytes of the oldest (version 1) streams.
extern const char kLegacyStreamMagic[13];
// The four bytes mixed into every scrambling key.
extern const unsigned char kScrambleKeyConstant[4];

const DWORD kStreamHeaderSize = 46;
const DWORD kStreamFlagScrambledFile = 0x04;   // whole file, after extraction
const DWORD kStreamFlagScrambledBlocks = 0x10; // 1,024-byte blocks, while reading
const DWORD kScrambleBlockSize = 1024;
// Longest entry name accepted from a record, in UTF-16 code units.
const DWORD kMaxStreamNameChars = 260;

// Offset behind the PE image where an appended stream begins; 0 on failure.
// Mode 1: end of the sections plus debug data behind them (a stream appended
// before signing). Mode 0: that plus the certificate table (appended after).
DWORD FindStreamOffset(const wchar_t* path, int mode);

// Read callback of InflateStreamToFile, shaped like ReadFile.
typedef BOOL (*StreamReadCallback)(void* buffer, DWORD wanted, DWORD* got, void* context);
// Inflates a zlib stream (RFC 1950) read through `read` into `output`.
// Returns 0, a Win32 error code, or a negative zlib code. Zero times leave
// the file's times unchanged.
int InflateStreamToFile(const wchar_t* output, StreamReadCallback read, void* context,
                        const FILETIME& creation, const FILETIME& lastWrite,
                        const FILETIME& lastAccess);

// Key as long as keyName; null for an empty name or when memory runs out.
// Free with delete[].
unsigned char* BuildScrambleKey(const char* keyName);
// Descramble in place; the key position starts at `start` (DescrambleAt) or 0.
// 1, or 0 when no key could be made (empty name, no memory).
int DescrambleAt(unsigned char* buffer, DWORD length, const char* keyName, DWORD start);
int Descramble(unsigned char* buffer, DWORD length, const char* keyName);
// Descrambles a whole file in place; 1, or 0 when it could not be opened,
// mapped or keyed. An empty file needs no work and gives 1.
int DescrambleFile(const wchar_t* path, const char* keyName);

// Progress of an extraction; implemented by the session.
class IStreamProgress {
public:
    // Bytes of the entry handled so far out of its size; true asks to cancel.
    virtual bool OnProgress(DWORD done, DWORD total) = 0;
    // A file begins (kind 0 extracting, 1 decompressing). The stream itself
    // does not call it; the caller does before it extracts.
    virtual void OnFileStart(DWORD kind, const wchar_t* name) = 0;
    virtual ~IStreamProgress() {}
};

struct STREAM_ENTRY {
    zString name;
    DWORD flags = 0;
    DWORD size = 0;
    WORD compressed = 0;
    DWORD dataOffset = 0;
    FILETIME creationTime = {};
    FILETIME lastWriteTime = {};
    FILETIME lastAccessTime = {};
    DWORD streamVersion = 0;

    // Reads the record at `position` (the file is positioned there).
    // 0, ERROR_NO_MORE_ITEMS for a short record, ERROR_INVALID_DATA for a
    // record whose name or offsets cannot be right, else ReadFile's error.
    DWORD Read(HANDLE file, DWORD position);
    // The descrambling key name: UTF-8 for compressed entries from version 3
    // on, else the thread's ANSI code page. Made once.
    const char* GetKeyName();
    // The name in the thread's ANSI code page.
    std::string AnsiName() const;

private:
    std::string keyName_;
    bool haveKeyName_ = false;
};

// Case-insensitive ordering of entry names (the C run time's comparison).
struct StreamNameLess {
    bool operator()(const zString& a, const zString& b) const;
};

// Sets the output path of an entry before STREAM::ExtractAll extracts it,
// and lists it for deferred deletion where that is wanted (the stream
// itself lists nothing). Returning false (or leaving the path empty) fails
// the walk.
typedef bool (*ExtractAllCallback)(STREAM_ENTRY* entry, void* context, zString& outputPath);

class STREAM {
public:
    explicit STREAM(const wchar_t* path);
    virtual ~STREAM();
    STREAM(const STREAM&) = delete;
    STREAM& operator=(const STREAM&) = delete;

    bool Exists(const zString& name) const;
    int Extract(const zString& name, const zString& output, IStreamProgress* progress);
    // Extracts every entry in name order; 1 only when every entry was
    // extracted (an empty stream gives 0). The first failure ends the walk.
    int ExtractAll(ExtractAllCallback callback, void* context, IStreamProgress* progress);
    DWORD GetTotalSize() const;

    const STREAM_ENTRY* Find(const zString& name) const;
    bool IsOpened() const { return opened_ != 0; }
    bool IsValid() const { return valid_ != 0; }
    DWORD Version() const { return version_; }
    DWORD Offset() const { return offset_; }
    DWORD LastError() const { return lastError_; }
    size_t EntryCount() const { return entries_.size(); }
    const zString& Path() const { return path_; }

private:
    bool ReadHeader(DWORD& count);
    void ReadEntries(DWORD count);
    int ExtractEntry(STREAM_ENTRY* entry, DWORD offset, const wchar_t* output,
                     IStreamProgress* progress);
    int ExtractStored(const wchar_t* output, STREAM_ENTRY* entry, HANDLE file,
                      IStreamProgress* progress);
    int ExtractCompressed(const wchar_t* output, STREAM_ENTRY* entry, HANDLE file,
                          IStreamProgress* progress);
    static BOOL ReadCompressedChunk(void* buffer, DWORD wanted, DWORD* got, void* context);

    zString path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    DWORD opened_ = 0;
    DWORD offset_ = 0;
    DWORD lastError_ = 0;
    std::map<zString, STREAM_ENTRY*, StreamNameLess> entries_;
    DWORD version_ = 0;
    BYTE valid_ = 0;
};

// True when an entry name may become a file name: one plain name, not empty,
// none of the characters \ / : * ? " < > |, not "." or "..", no control
// characters, no device name.
bool IsPlainEntryName(const wchar_t* name);
// folder joined with name, only when the name is plain and the full path lies
// directly in the folder; false otherwise (out is then empty).
bool MakeEntryOutputPath(const wchar_t* folder, const wchar_t* name, zString& out);

// The stream holds an entry of that name.
BOOL StreamHasEntry(const STREAM* stream, const wchar_t* name);
// The file carries a setup stream with a "Setup.INI" entry.
BOOL HasSetupStream(const wchar_t* path);
