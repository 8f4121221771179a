/*
 * Decides whether a signed file may be used, from two separate answers: whether its signature is
 * trusted and whether its signer is the expected certificate. Each check goes through CheckSigner,
 * which runs EvaluateSigner under exception guards; that verifies the file, keeps the verification
 * state open while the trust decision and the certificate comparison read from it, and returns
 * both answers as flags. The public functions differ only in which flags they require and in
 * whether an older system check may follow. The decision function is shared by the whole process
 * and can be replaced. Whatever fails on the way leaves the flags false, so an error ends as a
 * refusal.
 */
#include "download/Authenticode.h"

#include "foundation/DelayLoad.h"
#include "foundation/Log.h"
#include "foundation/SehGuard.h"
#include "foundation/zString.h"
#include "ui/TvSetupDlg.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#define SIGLOG(...) LogF(L"authenticode", __LINE__, __VA_ARGS__)

namespace {

// A certificate file holds one element of a few KB; anything far larger is
// not one and is not read into memory.
const DWORD kMaxCertificateFileBytes = 1024 * 1024;

// Read once for each check in EvaluateSigner and written only by SetTrustDecision, which turns
// null into the standard decision.
TrustDecision g_Decision = &DecideSignatureTrust;

// What WinVerifyTrust said about a file and the signer it found. The state
// stays open while the object lives, since the signer and the chain belong
// to it.
class SignerEvidence {
public:
    // Keeps its own copy of the path, because m_fileInfo points into it until the destructor has
    // made the closing call.
    explicit SignerEvidence(const wchar_t* file) : m_path(file ? file : L"") {
        ZeroMemory(&m_fileInfo, sizeof(m_fileInfo));
        m_fileInfo.cbStruct = sizeof(m_fileInfo);
        m_fileInfo.pcwszFilePath = m_path.c_str();
        ZeroMemory(&m_data, sizeof(m_data));
        m_data.cbStruct = sizeof(m_data);
        m_data.dwUIChoice = WTD_UI_NONE;
        m_data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        m_data.dwUnionChoice = WTD_CHOICE_FILE;
        m_data.pFile = &m_fileInfo;
        // Asks WinVerifyTrust to leave its state open after answering. That state holds the signer
        // and chain ReadSigner looks up, and it must be released by a second call with the close
        // action.
        m_data.dwStateAction = WTD_STATEACTION_VERIFY;
        // The macro is a brace list that can only initialize a variable, so the value passes
        // through a local before it reaches the member. The destructor needs the same action
        // again.
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        m_action = action;
        // INVALID_HANDLE_VALUE as the window says that there is no interactive user.
        result = tv::wintrust::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
        ReadSigner();
    }
    ~SignerEvidence() {
        if (!m_data.hWVTStateData) return;
        m_data.dwStateAction = WTD_STATEACTION_CLOSE;
        tv::wintrust::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }
    // A copy would close the same state twice, and its file information would point into the other
    // object's path.
    SignerEvidence(const SignerEvidence&) = delete;
    SignerEvidence& operator=(const SignerEvidence&) = delete;

    LONG result = TRUST_E_NOSIGNATURE;
    // Signer and chain are borrowed: they are not freed here and must not be used after this
    // object is gone.
    PCCERT_CONTEXT signer = nullptr;
    PCCERT_CHAIN_CONTEXT chain = nullptr;

private:
    // The signer and its chain, also when the answer is not 0: the chain is
    // what the decision reads, and an untrusted signer may still be the
    // pinned one.
    void ReadSigner() {
        // Each missing link ends the search and leaves the remaining pointers null. The decision
        // takes a null chain as untrusted, and the comparison takes a null signer as no match.
        if (!m_data.hWVTStateData) return;
        CRYPT_PROVIDER_DATA* provider = tv::wintrust::WTHelperProvDataFromStateData(m_data.hWVTStateData);
        if (!provider) return;
        CRYPT_PROVIDER_SGNR* sgnr = tv::wintrust::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (!sgnr) return;
        // Index 0 is the signer's own certificate; higher indexes lead up towards the root.
        CRYPT_PROVIDER_CERT* cert = tv::wintrust::WTHelperGetProvCertFromChain(sgnr, 0);
        if (cert && cert->pCert) signer = cert->pCert;
        // Older providers hand out a shorter record without the chain.
        if (sgnr->cbStruct >= offsetof(CRYPT_PROVIDER_SGNR, pChainContext) + sizeof(sgnr->pChainContext))
            chain = sgnr->pChainContext;
    }

    std::wstring m_path;
    WINTRUST_FILE_INFO m_fileInfo;
    WINTRUST_DATA m_data;
    GUID m_action;
};

struct SignerCheck {
    bool trusted = false;  // the trust decision accepts the signature
    bool pinned = false;   // the signer is the certificate file's certificate
};

SignerCheck EvaluateSigner(const wchar_t* file, const wchar_t* certificateFile) {
    SignerCheck r;
    // Has to outlive the decision, the comparison and the log line, which all read from its state.
    SignerEvidence evidence(file);
    TrustDecision decide = g_Decision ? g_Decision : &DecideSignatureTrust;
    r.trusted = decide(evidence.result, evidence.chain);
    // Worked out even when the signature is not trusted, because VerifyFileSignature treats an
    // untrusted pinned signer differently from a stranger. Without a certificate file it stays
    // false.
    if (certificateFile) r.pinned = CompareSignerWithCertFile(evidence.signer, certificateFile) != FALSE;
    SIGLOG(L"Signature of '%s': WinVerifyTrust 0x%08x, signer %s, chain errors 0x%08x, trusted %d",
           file ? file : L"", static_cast<unsigned>(evidence.result), evidence.signer ? L"found" : L"none",
           evidence.chain ? static_cast<unsigned>(evidence.chain->TrustStatus.dwErrorStatus) : 0u,
           r.trusted ? 1 : 0);
    return r;
}

// Any exception, a structured one inside the system libraries included,
// makes the check count as failed. A null certificate file: no pin asked.
SignerCheck CheckSigner(const wchar_t* file, const wchar_t* certificateFile) {
    SignerCheck r;
    try {
        bool completed = tv::CallMsiGuarded(
            [&] {
                r = EvaluateSigner(file, certificateFile);
                return true;
            },
            false);
        // A check that broke off goes back to both flags false, so no partial answer gets out.
        if (!completed) r = SignerCheck();
    } catch (...) {
        r = SignerCheck();
    }
    return r;
}

// Fills bytes with the complete file, or returns false, in which case the content of bytes must
// not be used. The file is opened without sharing, so it cannot be opened for writing during the
// read, and the call fails if someone else already has it open in a conflicting way.
bool ReadWholeFile(const wchar_t* path, std::vector<BYTE>& bytes) {
    FileHandleHolder file(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    LARGE_INTEGER size;
    // Empty files are refused, while one of exactly 1,048,576 bytes still passes. The limit also
    // keeps the casts to DWORD below exact.
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 || size.QuadPart > kMaxCertificateFileBytes)
        return false;
    bytes.assign(static_cast<size_t>(size.QuadPart) + 1, 0);
    DWORD read = 0;
    if (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr) ||
        read != static_cast<DWORD>(size.QuadPart))
        return false;
    bytes.resize(read);
    return true;
}

// Frees a context of whatever kind the certificate file held.
void FreeContext(DWORD type, const void* context) {
    if (!context) return;
    // Each kind of context has its own release function, so the type reported along with the
    // context must be the one passed here.
    switch (type) {
    case CERT_STORE_CERTIFICATE_CONTEXT:
        tv::crypt32::CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(context));
        break;
    case CERT_STORE_CRL_CONTEXT:
        tv::crypt32::CertFreeCRLContext(static_cast<PCCRL_CONTEXT>(context));
        break;
    case CERT_STORE_CTL_CONTEXT:
        tv::crypt32::CertFreeCTLContext(static_cast<PCCTL_CONTEXT>(context));
        break;
    default:
        break;
    }
}

bool SameEncoding(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    // The lengths are compared first, so memcmp stays inside both buffers. A missing certificate
    // or encoding equals nothing, not even another missing one.
    return a && b && a->pbCertEncoded && b->pbCertEncoded && a->cbCertEncoded == b->cbCertEncoded &&
           std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

} // namespace

bool DecideSignatureTrust(LONG verifyResult, PCCERT_CHAIN_CONTEXT signerChain) {
    if (!signerChain) return false;
    DWORD errors = signerChain->TrustStatus.dwErrorStatus;
    // Comes before the look at verifyResult, so an answer of 0 cannot outweigh a fatal error in
    // the chain.
    if (errors & kFatalChainErrors) return false;
    // With an answer of 0, other chain errors are tolerated. With CERT_E_REVOCATION_FAILURE they
    // are not: a chain showing only CERT_TRUST_REVOCATION_STATUS_UNKNOWN passes, one with a
    // further error bit fails, and so does one with no error bits at all.
    if (verifyResult == ERROR_SUCCESS) return true;
    // An unreachable revocation server: trusted only when nothing else is wrong.
    return verifyResult == CERT_E_REVOCATION_FAILURE && (errors & kRevocationUnknownErrors) != 0 &&
           (errors & ~kRevocationUnknownErrors) == 0;
}

TrustDecision SetTrustDecision(TrustDecision decision) {
    // Handed back so that a caller can restore it with a second call.
    TrustDecision before = g_Decision;
    g_Decision = decision ? decision : &DecideSignatureTrust;
    return before;
}

BOOL CompareSignerWithCertFile(PCCERT_CONTEXT signer, const wchar_t* certificateFile) {
    if (!signer) return FALSE;
    try {
        std::vector<BYTE> bytes;
        if (!ReadWholeFile(certificateFile ? certificateFile : L"", bytes)) {
            SIGLOG(L"Cannot read the certificate file '%s'", certificateFile ? certificateFile : L"");
            return FALSE;
        }
        DWORD type = 0;
        const void* context = nullptr;
        BOOL added = tv::CallMsiGuarded(
            [&] {
                // With a null store the element is only decoded into a context of its own and not
                // added anywhere. The flag accepts every kind of element, and type tells which one
                // came out; the caller owns the context and must free it.
                return tv::crypt32::CertAddSerializedElementToStore(
                    nullptr, bytes.data(), static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_ALWAYS, 0,
                    CERT_STORE_ALL_CONTEXT_FLAG, &type, &context);
            },
            FALSE);
        // Bytes in another format end here, a plain DER certificate for instance.
        if (!added || !context) {
            SIGLOG(L"The certificate file '%s' holds no serialized element", certificateFile);
            return FALSE;
        }
        BOOL equal = FALSE;
        if (type == CERT_STORE_CERTIFICATE_CONTEXT)
            equal = SameEncoding(static_cast<PCCERT_CONTEXT>(context), signer) ? TRUE : FALSE;
        else
            SIGLOG(L"The certificate file '%s' holds no certificate (element kind %u)", certificateFile,
                   static_cast<unsigned>(type));
        // Reached for every kind of element, so a revocation or trust list is released as well as
        // a certificate.
        FreeContext(type, context);
        return equal;
    } catch (...) {
        return FALSE;
    }
}

BOOL VerifySignerCertificate(const wchar_t* file, const wchar_t* certificateFile) {
    // A null path is replaced because null tells CheckSigner that no certificate is asked for,
    // whereas here one is required.
    SignerCheck c = CheckSigner(file, certificateFile ? certificateFile : L"");
    return c.trusted && c.pinned ? TRUE : FALSE;
}

int VerifyFileSignedAndTrusted(const wchar_t* file) {
    // Passes null, so pinned stays false and only the trust flag counts.
    SignerCheck c = CheckSigner(file, nullptr);
    return c.trusted ? 0 : kSignatureNotTrusted;
}

// Takes the system's answer as it is, without looking at the chain or comparing the signer. A
// caller that expects a certain signer has to settle that first, as VerifyFileSignature does.
int VerifyFileTrustLegacy(const wchar_t* file, HWND owner) {
    try {
        std::wstring path(file ? file : L"");
        WIN_TRUST_SUBJECT_FILE subject = {nullptr, path.c_str()};
        GUID subjectType = WIN_TRUST_SUBJTYPE_CABINET;
        WIN_TRUST_ACTDATA_CONTEXT_WITH_SUBJECT data = {nullptr, &subjectType, &subject};
        GUID action = WIN_SPUB_ACTION_PUBLISHED_SOFTWARE;
        // If the guarded call breaks off, TRUST_E_FAIL stands in for the answer; being non-zero,
        // it counts as a refusal.
        LONG r = tv::CallMsiGuarded([&] { return tv::wintrust::WinVerifyTrust(owner, &action, &data); },
                                    static_cast<LONG>(TRUST_E_FAIL));
        SIGLOG(L"Published-software check of '%s': 0x%08x", path.c_str(), static_cast<unsigned>(r));
        return r == 0 ? 0 : kSignatureNotTrusted;
    } catch (...) {
        return kSignatureNotTrusted;
    }
}

int VerifyFileSignature(const wchar_t* file, const wchar_t* certificateFile, bool noFallback) {
    // Trusted and pinned gives 0, and trusted but signed by someone else gives 1621. Pinned but
    // untrusted gives 1621 with noFallback, and otherwise whatever the older check answers.
    SignerCheck c = CheckSigner(file, certificateFile ? certificateFile : L"");
    if (c.trusted && c.pinned) return 0;
    // The older check accepts any publisher: it may only vouch for the
    // pinned signer, never stand in for it.
    if (!c.pinned) {
        SIGLOG(L"'%s' is not signed by the certificate in '%s'", file ? file : L"",
               certificateFile ? certificateFile : L"");
        return kSignatureNotTrusted;
    }
    if (noFallback) return kSignatureNotTrusted;
    return VerifyFileTrustLegacy(file, g_ProgressDialog);
}
