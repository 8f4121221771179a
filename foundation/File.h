#pragma once
// tv::file: one interface over a local file handle (and, for "http://" and
// "https://" names, an internet file), with the text encodings of the ini
// files: byte-order-mark detection on open, decoding of the whole file into a
// string, and writing the mark and encoded text.
//
// Failures of reading, writing, seeking, sizing and closing are thrown as
// tv::file_exception (tv::internet_file_exception for internet files);
// Open returns the Win32 error code instead. The destructor never throws.
#include <windows.h>

#include "foundation/Exceptions.h"
#include "foundation/zString.h"

namespace tv {

class http_file;

class file {
public:
    file();
    // Not copyable: the handle, position and open count belong to one object.
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    virtual ~file();

    // 0, or the Win32 error code of the failure. Closes what was open first.
    // An "http://" or "https://" name prepares the URL only: the request
    // goes out at the first size query or read, and a server that cannot be
    // reached or answers with an error shows there, as
    // tv::internet_file_exception. The access arguments play no part for a
    // URL; a URL's byte-order mark is found when its text is read.
    DWORD Open(const zString& name, DWORD desiredAccess, DWORD shareMode, DWORD flagsAndAttributes,
               DWORD creationDisposition, LPSECURITY_ATTRIBUTES security = nullptr, HANDLE templateFile = nullptr);
    void Close();
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE || m_internet != nullptr; }
    const zString& Name() const { return m_name; }

    // Bytes read; count -1 reads one item of the buffer's type.
    template <class T>
    DWORD Read(T* buffer, int count = -1) {
        return ReadBytes(buffer, count == -1 ? static_cast<DWORD>(sizeof(T)) : static_cast<DWORD>(count));
    }
    // Bytes written; count -1 writes 1 byte.
    template <class T>
    DWORD Write(const T* buffer, int count = -1) {
        return WriteBytes(buffer, count == -1 ? 1u : static_cast<DWORD>(count));
    }
    DWORD ReadBytes(void* buffer, DWORD count);
    DWORD WriteBytes(const void* buffer, DWORD count);

    // The new position's low 32 bits; high may be null.
    DWORD Seek(LONG distance, DWORD moveMethod, LONG* high = nullptr);
    // The size's low 32 bits; high may be null.
    DWORD GetSize(DWORD* high = nullptr);

    // Sets code page and mark from the first bytes; the position is 0 after.
    void DetectEncoding();
    // The whole file into a new block of size + 2 bytes (two zero bytes after
    // the data), freed with delete[]; the caller's old block is freed. An
    // empty file returns 0 and leaves buffer as it was. Files of 4 GiB or
    // more (and sizes whose block would wrap) throw ERROR_FILE_TOO_LARGE.
    // A URL answered without a length is read to its end, with the same cap.
    unsigned long long ReadAll(BYTE*& buffer);
    // The file's text without its mark, decoded in the file's code page.
    // Returns what the conversion returns (bytes for UTF-16, else
    // characters); 0 and the target untouched for an empty file.
    int ReadText(zString& target);

    DWORD GetBomLength() const;
    bool IsUnicode() const { return m_codePage == 65001 || m_codePage == 1200 || m_codePage == 1201; }
    // False (nothing changed) when the file has a mark and a Unicode code page.
    bool SetCodePage(DWORD codePage);
    DWORD GetCodePage() const { return m_codePage; }
    bool HasBom() const { return m_bom != 0; }
    void SetBom(bool bom) { m_bom = bom ? 1 : 0; }
    // FF FE, FE FF or EF BB BF when the mark flag is set; returns bytes written.
    DWORD WriteBom();

private:
    static const unsigned long long kReadAllLimit = 0xFFFFFFFFull - 2;
    // ReadAll with a cap on the size (ERROR_FILE_TOO_LARGE above it).
    unsigned long long ReadAllUpTo(BYTE*& buffer, unsigned long long limit);
    // A URL without a length, read block by block to its end.
    unsigned long long ReadToEnd(BYTE*& buffer, unsigned long long limit);
    // A mark at the start of bytes read from a URL sets code page and flag.
    void DetectEncodingOf(const BYTE* bytes, unsigned long long count);

    http_file* m_internet; // the internet file while a URL is open
    HANDLE m_handle;
    zString m_name;
    volatile LONG* m_openCount;
    DWORD m_codePage;
    BYTE m_bom;
};

} // namespace tv

// Whether the name begins with "http://" or "https://", without case.
bool HasHttpPrefix(const zString& name);
bool HasHttpsPrefix(const zString& name);

// The text in the file's code page, without terminator; bytes written.
DWORD WriteText(tv::file& f, const zString& text);

// Reads a whole text file: 0, or the error of tv::file::Open. A code page
// other than -1 is used unless the file carries a Unicode mark; the file's
// code page and mark flag are stored through the pointers (both may be null).
DWORD ReadTextFile(const zString& path, zString& target, DWORD* codePage = nullptr, BYTE* bom = nullptr);
