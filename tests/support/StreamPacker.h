#pragma once
// Writes setup streams for tests: every version, stored or compressed
// entries, block- or whole-file-scrambled, appended to a launcher image
// before or after signing. Overrides let a test write hostile records.
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

namespace tvtest {

struct PackEntry {
    std::wstring name;
    std::string data;     // the file as it is to come out of extraction
    bool compress = false;
    uint32_t flags = 0;   // kStreamFlagScrambledBlocks, kStreamFlagScrambledFile
    FILETIME creation = {}, lastWrite = {}, lastAccess = {}; // written from version 4 on

    // Hostile records: replace what the packer would write.
    bool overrideSize = false;
    uint32_t size = 0;           // the record's size field
    bool overrideNameLength = false;
    uint32_t nameLength = 0;     // the record's name length (versions 2 and up)
    bool useRawName = false;
    std::string rawName;         // bytes of the name (v1: the 260-byte field, cut or padded)
    bool useRawPayload = false;
    std::string rawPayload;      // bytes written as the entry's data
};

struct PackOptions {
    uint32_t version = 4;
    bool legacyMagic = false;    // the oldest magic (then the version field is not read)
    bool overrideCount = false;
    uint16_t count = 0;
};

// Scrambles as the packer of real setups does (the reader undoes it).
// blocks: the key position restarts every 1,024 bytes.
std::string Scramble(const std::string& plain, const std::string& keyName, bool blocks);
// What the reader keys an entry with: the name in UTF-8 for compressed
// entries of version 3 and up, else the ANSI code page.
std::string KeyNameFor(const PackEntry& e, uint32_t version);
std::string Narrow(const std::wstring& s, UINT codePage);
std::string ZlibCompress(const std::string& plain, int level = 6);

// The bytes stored in the container for one entry.
std::string EncodeEntryData(const PackEntry& e, uint32_t version);
// Header plus all entries.
std::string BuildStream(const std::vector<PackEntry>& entries, const PackOptions& options = {});

// A small PE image (not runnable) with .text and .rdata; with debugDataSize,
// the debug directory in .rdata points at that many bytes behind the sections.
struct TestImage {
    std::string bytes;
    uint32_t sectionsEnd = 0;  // SizeOfHeaders + raw sizes
    uint32_t streamOffset = 0; // where an appended stream begins (mode 1)
    uint32_t ntOffset = 0;     // e_lfanew
    uint32_t optionalOffset = 0;
    uint32_t dataDirectories = 0; // file offset of data directory 0
};
// textRawSize moves .rdata (and the debug directory in it) further into the file.
TestImage BuildTestImage(bool pe32plus, uint32_t debugDataSize, uint32_t textRawSize = 0x200);

// The launchers the build made: x86_64 (PE32+) and i686 (PE32).
std::wstring LauncherImage64();
std::wstring LauncherImage32();

// Signs a PE file with osslsigncode and the build tree's test certificate.
bool SignImage(const std::wstring& in, const std::wstring& out);
// Copies `image` to `out` and appends `stream`.
bool WriteImageWithStream(const std::wstring& image, const std::wstring& out, const std::string& stream);

std::string Hex(const std::string& bytes);

} // namespace tvtest
