// The OS tests over the run's session: its OS facts, its Setup.INI and its
// required engine version.
#include "launcher/Session.h"

BOOL CheckOsRequirement(const wchar_t* section, Session* session) {
    if (!session) return FALSE;
    SessionOsSource source(session);
    return CheckOsRequirement(section, source);
}

BOOL CheckServicePack(const wchar_t* section, Session* session) {
    if (!session) return TRUE;
    SessionOsSource source(session);
    return CheckServicePack(section, source);
}

BOOL MatchesAnyOsRequirement(const wchar_t* listSection, Session* session) {
    if (!session) return FALSE;
    SessionOsSource source(session);
    return MatchesAnyOsRequirement(listSection, source);
}
