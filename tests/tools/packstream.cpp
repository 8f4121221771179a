// packstream --image IN --out OUT [--version N] [--legacy] [--sign before|after]
//            --add KIND:SCRAMBLE:NAME=FILE ...
// Appends a setup stream holding the given files to a launcher image.
//   KIND      stored | compressed
//   SCRAMBLE  plain | blocks (1,024-byte blocks) | file (whole file)
//   --sign before: append, then sign; after: sign the image, then append.
// Exits 0 on success, 1 on bad arguments, 2 when a file cannot be read or written.
#include "support/StreamPacker.h"
#include "support/TestProcess.h"
#include "launcher/SetupStream.h"
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

// Turns the command line into pack options and a list of entries, builds the whole setup stream in
// memory, then writes it behind the launcher image, with signing before or after if asked.
// Arguments are checked and input files read before the first write, so a bad argument or a
// missing input file leaves no output behind. Usage supplies the exit code 1 for bad arguments,
// while file failures return 2 from wmain.
static int Usage() {
    fwprintf(stderr, L"usage: packstream --image IN --out OUT [--version N] [--legacy] "
                     L"[--sign before|after] --add stored|compressed:plain|blocks|file:NAME=FILE ...\n");
    return 1;
}

int wmain(int argc, wchar_t** argv) {
    std::wstring image, out, sign;
    tvtest::PackOptions options;
    std::vector<tvtest::PackEntry> entries;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        // An option that takes a value matches only when another argument follows, so a trailing
        // --out falls through to the last branch and ends in Usage.
        bool more = i + 1 < argc;
        if (a == L"--image" && more) image = argv[++i];
        else if (a == L"--out" && more) out = argv[++i];
        else if (a == L"--version" && more) options.version = wcstoul(argv[++i], nullptr, 10);
        else if (a == L"--legacy") options.legacyMagic = true;
        else if (a == L"--sign" && more) sign = argv[++i];
        else if (a == L"--add" && more) {
            std::wstring spec = argv[++i];
            // Each search runs only if the one before it succeeded, and npos is passed along, so
            // the single test of eq catches any missing separator. For
            // stored:plain:a.txt=C:\x\a.txt, c1 is 6, c2 is 12 and eq is 18; the drive's colon
            // lies after eq and is never taken for a separator.
            size_t c1 = spec.find(L':'), c2 = c1 == std::wstring::npos ? c1 : spec.find(L':', c1 + 1);
            size_t eq = c2 == std::wstring::npos ? c2 : spec.find(L'=', c2 + 1);
            if (eq == std::wstring::npos) return Usage();
            std::wstring kind = spec.substr(0, c1), scramble = spec.substr(c1 + 1, c2 - c1 - 1);
            tvtest::PackEntry e;
            e.name = spec.substr(c2 + 1, eq - c2 - 1);
            std::wstring file = spec.substr(eq + 1);
            if (kind == L"compressed") e.compress = true;
            else if (kind != L"stored") return Usage();
            if (scramble == L"blocks") e.flags = kStreamFlagScrambledBlocks;
            else if (scramble == L"file") e.flags = kStreamFlagScrambledFile;
            else if (scramble != L"plain") return Usage();
            // Asked before the read, so that a missing path ends the run with 2 instead of
            // becoming an entry.
            DWORD attrs = GetFileAttributesW(file.c_str());
            if (attrs == INVALID_FILE_ATTRIBUTES) {
                fwprintf(stderr, L"packstream: cannot read %ls\n", file.c_str());
                return 2;
            }
            e.data = tvtest::ReadFileBytes(file);
            entries.push_back(e);
        } else {
            return Usage();
        }
    }
    // An empty sign means no signing. A list without entries is accepted.
    if (image.empty() || out.empty() || (!sign.empty() && sign != L"before" && sign != L"after"))
        return Usage();
    const std::string stream = tvtest::BuildStream(entries, options);
    bool ok;
    // Here the signature is made before the stream exists, so the stream lands behind the signed
    // image. The temporary file is deleted whether or not both steps worked.
    if (sign == L"after") {
        std::wstring signedImage = out + L".signed.tmp";
        ok = tvtest::SignImage(image, signedImage) && tvtest::WriteImageWithStream(signedImage, out, stream);
        DeleteFileW(signedImage.c_str());
    } else if (sign == L"before") {
        // The stream is already in the file when it is signed. If writing fails, && skips the
        // signing, and the temporary file is still deleted.
        std::wstring unsignedOut = out + L".unsigned.tmp";
        ok = tvtest::WriteImageWithStream(image, unsignedOut, stream) && tvtest::SignImage(unsignedOut, out);
        DeleteFileW(unsignedOut.c_str());
    } else {
        ok = tvtest::WriteImageWithStream(image, out, stream);
    }
    if (!ok) {
        fwprintf(stderr, L"packstream: cannot write %ls\n", out.c_str());
        return 2;
    }
    fwprintf(stdout, L"packstream: %u entries, %u stream bytes -> %ls\n", unsigned(entries.size()),
             unsigned(stream.size()), out.c_str());
    return 0;
}
