#pragma once
// Authenticode checks of setup files before the launcher uses them.
//
// Two checks for callers:
//   VerifyFileSignature (file, certificate file, no-fallback)
//       a file whose section names a certificate: validly signed, trusted,
//       and signed by exactly the certificate held in the certificate file.
//   VerifyFileSignedAndTrusted (file)
//       a downloaded program or package without a certificate file: validly
//       signed and trusted, by any publisher. No user interface, no fallback.
// Both answer 0 when the file may be used and kSignatureNotTrusted (1621,
// "Failed to verify signature of file %s.") when it may not; they store no
// result code and show nothing themselves.
//
// The trust decision. WinVerifyTrust (generic verify, revocation checked for
// the whole chain) gives an answer and the signer's certificate chain; the
// decision takes both, because some systems answer "trusted" for a chain that
// ends in an untrusted or self-signed root or has expired while the chain
// itself says so. A signature counts as trusted when the chain exists, shows
// none of the fatal chain errors (kFatalChainErrors) and the answer is 0, or
// the answer is CERT_E_REVOCATION_FAILURE and the chain's only errors are the
// revocation-unknown ones (an unreachable revocation server is no verdict on
// the signature). Tests replace the decision with SetTrustDecision for the
// answers that the system they run on cannot give.
//
// A pinned certificate is compared by its whole encoded form: a certificate
// with the same issuer and serial number but other content is another signer.
// A signer other than the pinned one, an unreadable certificate file or a
// file without signer is refused outright; only a trust failure of the pinned
// signer itself may go on to the older published-software check (interactive
// runs, which may show the system's own trust dialog).
#include <windows.h>
#include <wincrypt.h>

constexpr int kSignatureNotTrusted = 1621;

// Chain errors that make a signature untrusted whatever WinVerifyTrust said.
constexpr DWORD kFatalChainErrors =
    CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_SIGNATURE_VALID |
    CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_CYCLIC |
    CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_INVALID_POLICY_CONSTRAINTS |
    CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_INVALID_NAME_CONSTRAINTS |
    CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_EXPLICIT_DISTRUST;
// Chain errors that only say revocation could not be checked.
constexpr DWORD kRevocationUnknownErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// The pinned check: 0 or kSignatureNotTrusted. With noFallback (silent and
// automatic runs) a trust failure of the pinned signer is final; without it
// VerifyFileTrustLegacy decides, owned by the progress window.
int VerifyFileSignature(const wchar_t* file, const wchar_t* certificateFile, bool noFallback);

// Non-zero when the file's signature is trusted (the decision above) and its
// signer is the certificate in the certificate file.
BOOL VerifySignerCertificate(const wchar_t* file, const wchar_t* certificateFile);

// Any publisher: 0 or kSignatureNotTrusted.
int VerifyFileSignedAndTrusted(const wchar_t* file);

// The older check (published-software action): 0 when WinVerifyTrust accepts
// the file, else kSignatureNotTrusted. May show system dialogs owned by owner.
int VerifyFileTrustLegacy(const wchar_t* file, HWND owner);

// Non-zero when the certificate file holds one serialized certificate element
// whose encoded certificate is byte for byte the signer's. A missing or
// unreadable file, another element kind, or a null signer answer 0; a null
// path is the empty path.
BOOL CompareSignerWithCertFile(PCCERT_CONTEXT signer, const wchar_t* certificateFile);

// ---- The trust decision ----------------------------------------------------

// verifyResult: WinVerifyTrust's answer; signerChain: the chain it built for
// the signer (null when the file has no signer it could read).
using TrustDecision = bool (*)(LONG verifyResult, PCCERT_CHAIN_CONTEXT signerChain);

// The standard decision described at the top.
bool DecideSignatureTrust(LONG verifyResult, PCCERT_CHAIN_CONTEXT signerChain);

// Puts another decision in force for the whole process (null: the standard
// one again) and returns the one in force before.
TrustDecision SetTrustDecision(TrustDecision decision);
