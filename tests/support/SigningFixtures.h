#pragma once
// The signing fixtures that tests/standins/authenticode makes at build time
// (names and layout in its readme.txt), and what tests of signature checks
// need around them.
#include <windows.h>
#include <string>
#include "download/Authenticode.h"

namespace tvtest {

// bin\fixtures\authenticode\<name>, e.g. SigningFixture(L"tiny-pubA.exe").
std::wstring SigningFixture(const std::wstring& name);

// Puts the test CA (ca.cer) into the prefix's LocalMachine Root store, so
// chains of pubA, pubB, twinA and expired end in a trusted root. It stays
// there (other tests of the run rely on it); true when it is in the store.
bool TrustTestRoot();

// Puts another trust decision in force while it lives (for the answers that
// WinVerifyTrust under Wine cannot give, e.g. a tampered package).
class ScopedTrustDecision {
public:
    explicit ScopedTrustDecision(TrustDecision decision) : before_(SetTrustDecision(decision)) {}
    ~ScopedTrustDecision() { SetTrustDecision(before_); }
    ScopedTrustDecision(const ScopedTrustDecision&) = delete;
    ScopedTrustDecision& operator=(const ScopedTrustDecision&) = delete;
private:
    TrustDecision before_;
};

} // namespace tvtest
