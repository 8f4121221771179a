/*
 * Builds setup streams and small PE images in memory as test input. BuildStream writes a header
 * and then, for each entry, a record followed by the bytes from EncodeEntryData; magic and version
 * choose the record layout. Override and raw fields replace computed values, so a stream can
 * contradict its own contents. WriteImageWithStream puts a finished stream behind an image, and
 * SignImage has an image signed by an external program.
 */
#include "StreamPacker.h"
#include "TestProcess.h"
#include "launcher/SetupStream.h"

#include <zlib.h>
#include <cstring>

namespace tvtest {
namespace {

// Writes low byte first over existing bytes, so the string must already reach at + 1.
void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}
void PutTime(std::string& s, size_t at, const FILETIME& t) {
    Put32(s, at, t.dwLowDateTime);
    Put32(s, at + 4, t.dwHighDateTime);
}

// Inverse of the reader's descrambling: plain p -> swap halves of (~p ^ k).
unsigned char ScrambleByte(unsigned char p, unsigned char k) {
    // With p = 0x41 and k = 0x13, the inverted byte 0xBE becomes 0xAD, and swapping its halves
    // gives 0xDA.
    unsigned char x = (unsigned char)(~p ^ k);
    return (unsigned char)((x << 4) | (x >> 4));
}

std::wstring DosToUnixArg(const std::wstring& dos) {
    std::wstring p = dos;
    // Wine maps Z: to the Unix root, so Z:\a\b becomes /a/b. Other drive letters stay in the path.
    if (p.size() >= 2 && (p[0] == L'Z' || p[0] == L'z') && p[1] == L':') p = p.substr(2);
    for (auto& c : p)
        if (c == L'\\') c = L'/';
    return p;
}

} // namespace

std::string Narrow(const std::wstring& s, UINT codePage) {
    // The conversion treats a length of 0 as an error, so empty text is answered here.
    if (s.empty()) return std::string();
    int n = WideCharToMultiByte(codePage, 0, s.c_str(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(codePage, 0, s.c_str(), int(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// The key repeats with the name, and the constant is indexed by the position in the name, not in
// the data. With a 6-character name and blocks off, byte 11 uses name character 5 and constant
// byte 1. With blocks on, the position starts again at 0 in each block.
std::string Scramble(const std::string& plain, const std::string& keyName, bool blocks) {
    std::string out = plain;
    const size_t n = keyName.size();
    // An empty name has no key characters and would make the remainder below divide by zero.
    if (n == 0) return out;
    for (size_t i = 0; i < out.size(); ++i) {
        size_t pos = blocks ? i % kScrambleBlockSize : i;
        unsigned char k = (unsigned char)(keyName[pos % n] ^ kScrambleKeyConstant[(pos % n) % 4]);
        out[i] = char(ScrambleByte((unsigned char)out[i], k));
    }
    return out;
}

std::string KeyNameFor(const PackEntry& e, uint32_t version) {
    // UTF-8 needs compression, version 3 or later and the block flag together; otherwise the key
    // is the ANSI form of the name.
    bool utf8 = e.compress && version >= 3 && (e.flags & kStreamFlagScrambledBlocks);
    return Narrow(e.name, utf8 ? CP_UTF8 : CP_ACP);
}

std::string ZlibCompress(const std::string& plain, int level) {
    uLongf bound = compressBound(uLong(plain.size()));
    std::string out(bound, '\0');
    // bound carries the capacity in and the compressed length out. Compressed data has at least a
    // header, so an empty result means failure.
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &bound,
                  reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size()), level) != Z_OK)
        return std::string();
    out.resize(bound);
    return out;
}

std::string EncodeEntryData(const PackEntry& e, uint32_t version) {
    if (e.useRawPayload) return e.rawPayload;
    const bool blocks = (e.flags & kStreamFlagScrambledBlocks) != 0;
    // When both flags are set, block scrambling wins and the whole-file pass is left out.
    const bool whole = !blocks && (e.flags & kStreamFlagScrambledFile);
    std::string data = e.data;
    const std::string ansi = Narrow(e.name, CP_ACP);
    if (whole) data = Scramble(data, ansi, false); // the file is descrambled after extraction
    if (e.compress) data = ZlibCompress(data);
    // Blocks are scrambled after compression, so a reader has to descramble them before it can
    // decompress.
    if (blocks) data = Scramble(data, KeyNameFor(e, version), true);
    return data;
}

std::string BuildStream(const std::vector<PackEntry>& entries, const PackOptions& o) {
    std::string s(kStreamHeaderSize, char(0xEE)); // unused bytes are not zero on purpose
    // The magic fills bytes 0 to 12; byte 13 keeps the filler value.
    memcpy(&s[0], o.legacyMagic ? kLegacyStreamMagic : kStreamMagic, 13);
    Put16(s, 14, o.overrideCount ? o.count : uint16_t(entries.size()));
    Put32(s, 16, o.version);
    for (const PackEntry& e : entries) {
        const std::string data = EncodeEntryData(e, o.version);
        // This is the length after compression and scrambling, not that of the plain data.
        const uint32_t size = e.overrideSize ? e.size : uint32_t(data.size());
        const uint16_t compressed = e.compress ? 1 : 0;
        // The old layout is a fixed record of 312 bytes with the name inside it. The legacy magic
        // selects it whatever the version says.
        if (o.legacyMagic || o.version < 2) {
            std::string r(312, char(0xEE));
            std::string name = e.useRawName ? e.rawName : Narrow(e.name, CP_ACP) + std::string(1, '\0');
            // Pads a short name with zeros and cuts a long one at 260 bytes, in which case the
            // field has no null.
            for (size_t i = 0; i < 260; ++i) r[i] = i < name.size() ? name[i] : '\0';
            Put32(r, 260, e.flags);
            Put32(r, 268, size);
            Put16(r, 280, compressed);
            s += r;
        } else {
            // Versions 2 and 3 have 24 bytes; from version 4 on, three times of 8 bytes each
            // follow at 24, 32 and 40.
            std::string r(o.version < 4 ? 24 : 48, char(0xEE));
            std::string name;
            if (e.useRawName) {
                name = e.rawName;
            } else {
                // Two bytes per character, low byte first and without a null; the length in the
                // record marks the end.
                for (wchar_t c : e.name) {
                    name += char(c & 0xFF);
                    name += char((c >> 8) & 0xFF);
                }
            }
            // Counts bytes, not characters: a name of two characters gives 4.
            Put32(r, 0, e.overrideNameLength ? e.nameLength : uint32_t(name.size()));
            Put32(r, 4, e.flags);
            Put32(r, 10, size);
            Put16(r, 22, compressed);
            if (o.version >= 4) {
                PutTime(r, 24, e.creation);
                PutTime(r, 32, e.lastWrite);
                PutTime(r, 40, e.lastAccess);
            }
            s += r;
            // The name stands between its record and the data, so a wrong length shifts where a
            // reader looks for the data.
            s += name;
        }
        s += data;
    }
    return s;
}

// Lays out 0x200 bytes of headers, .text with textRawSize bytes, .rdata with 0x200 bytes and, if
// asked for, debug data behind the sections.
TestImage BuildTestImage(bool pe32plus, uint32_t debugDataSize, uint32_t textRawSize) {
    TestImage t;
    const uint32_t optionalSize = pe32plus ? 240 : 224;
    const uint32_t nt = 0x40;
    const uint32_t opt = nt + 24;
    const uint32_t dirs = opt + (pe32plus ? 112 : 96);
    // For PE32+ this is 88 + 240 = 328, and two section headers of 40 bytes end at 408, within the
    // 512 bytes of headers.
    const uint32_t sections = opt + optionalSize;
    const uint32_t headers = 0x200, raw = 0x200;
    std::string b(headers + textRawSize + raw, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 60, nt);
    memcpy(&b[nt], "PE\0\0", 4);
    Put16(b, nt + 4, pe32plus ? 0x8664 : 0x14c);
    Put16(b, nt + 6, 2);
    Put16(b, nt + 20, uint16_t(optionalSize));
    Put16(b, opt, pe32plus ? 0x20b : 0x10b);
    Put32(b, opt + 60, headers);
    Put32(b, opt + (pe32plus ? 108 : 92), 16);
    const char* names[2] = {".text", ".rdata"};
    for (uint32_t i = 0; i < 2; ++i) {
        size_t at = sections + i * 40;
        memcpy(&b[at], names[i], strlen(names[i]));
        const uint32_t size = i == 0 ? textRawSize : raw;
        Put32(b, at + 8, size);                           // VirtualSize
        // .rdata starts on the next 0x1000 boundary after .text: a textRawSize of 0x200 puts it at
        // 0x2000.
        Put32(b, at + 12, i == 0 ? 0x1000 : 0x1000 + ((textRawSize + 0xFFF) & ~0xFFFu)); // VirtualAddress
        Put32(b, at + 16, size);                          // SizeOfRawData
        Put32(b, at + 20, headers + i * textRawSize);     // PointerToRawData
    }
    const uint32_t rdataVa = 0x1000 + ((textRawSize + 0xFFF) & ~0xFFFu);
    t.sectionsEnd = headers + textRawSize + raw;
    // With a size of 0 the debug directory stays zero, and the image ends at sectionsEnd.
    if (debugDataSize) {
        // One debug directory entry at the start of .rdata, its data behind the sections.
        Put32(b, dirs + 6 * 8, rdataVa);
        Put32(b, dirs + 6 * 8 + 4, 28);
        // The file offset of .rdata, whereas the directory above holds its virtual address.
        size_t e = headers + textRawSize;
        Put32(b, e + 12, 2);                    // CodeView
        Put32(b, e + 16, debugDataSize);        // SizeOfData
        // The address field before this one stays zero because the data lies outside the sections
        // and is not mapped.
        Put32(b, e + 24, t.sectionsEnd);        // PointerToRawData
        b += std::string(debugDataSize, 'D');
    }
    t.bytes = b;
    // Taken after the debug data was added, so it differs from sectionsEnd by debugDataSize.
    t.streamOffset = uint32_t(b.size());
    t.ntOffset = nt;
    t.optionalOffset = opt;
    t.dataDirectories = dirs;
    return t;
}

std::wstring LauncherImage64() { return BinDir() + L"setup.exe"; }
std::wstring LauncherImage32() { return BuildDir() + L"\\..\\i686\\bin\\setup.exe"; }

bool SignImage(const std::wstring& in, const std::wstring& out) {
    std::wstring certs = BuildDir() + L"\\fixtures\\signcert\\";
    std::wstring partial = out + L".part";
    // An old file under this name would end the wait below at once and pass for the new result.
    DeleteFileW(out.c_str());
    DeleteFileW(partial.c_str());
    // Wine does not wait for a Unix program nor pass its exit code on: the
    // signed file appears under its name (an atomic rename) only when done.
    std::wstring script = L"osslsigncode sign -certs '" + DosToUnixArg(certs + L"test.crt") + L"' -key '" +
                          DosToUnixArg(certs + L"test.key") + L"' -in '" + DosToUnixArg(in) + L"' -out '" +
                          DosToUnixArg(partial) + L"' >/dev/null 2>&1 && mv '" + DosToUnixArg(partial) +
                          L"' '" + DosToUnixArg(out) + L"'";
    ChildResult r = RunChild(L"Z:\\bin\\sh -c \"" + script + L"\"", 60000);
    if (!r.started) return false;
    // Waits up to about 30 seconds, 3000 steps of 10 ms.
    for (int i = 0; i < 3000 && GetFileAttributesW(out.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    std::string a = ReadFileBytes(in), b = ReadFileBytes(out);
    // A signature makes the file longer, so a result no larger than the input counts as failure.
    // So does a file that never appeared, which reads as empty.
    return !a.empty() && b.size() > a.size();
}

bool WriteImageWithStream(const std::wstring& image, const std::wstring& out, const std::string& stream) {
    std::string bytes = ReadFileBytes(image);
    if (bytes.empty()) return false;
    // The stream begins right after the last byte of the image, with no padding between them.
    return WriteFileBytes(out, bytes + stream);
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    // Unsigned, because a negative char would index before the digits. The byte 0xAF gives af.
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

} // namespace tvtest
