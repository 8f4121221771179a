#pragma once
// The "/g" command: a second launcher process that only checks a file's
// signature against a certificate file and exits with the answer of
// VerifyFileSignature (0 trusted, 1621 not).
//
// Command line: the program's full path in quotes, then
//     /g <file> /g <certificate file>          (the older check may follow)
//     /g <file> /g <certificate file> /s       (no fallback: silent runs)
// The two paths are not quoted: the reader takes the file up to the blank
// before the next "/", and the certificate file from three characters after
// that "/" to the end, so blanks in either need no quotes, but the file path
// must not contain "/". A trailing "/s" or "-s" (either case) is cut off as
// the no-fallback flag; the blank before it stays with the certificate path
// (the file system drops trailing blanks of a name).
#include "foundation/zString.h"

// The writer. False (nothing to run) when a path is empty or has 260
// characters or more, the file path contains "/", the certificate path ends
// like the no-fallback flag, or the program path is empty or has a quote.
bool BuildSignatureCommand(const zString& program, const zString& file, const zString& certificate,
                           bool noFallback, zString& command);

// The reader, given the command-line tail that begins with "/g" or "-g".
// False when the tail has no second "/" or a path does not fit 260 characters.
bool ParseSignatureCommand(const wchar_t* tail, zString& file, zString& certificate, bool& noFallback);

// The program that runs the command: the running module, unless a test
// that is not the launcher named another one (null: the running module).
zString SignatureCheckProgram();
void SetSignatureCheckProgram(const wchar_t* path);
