#pragma once
// Whether someone other than the system and the administrators can change a
// file or folder: what decides whether a program lying there may be started
// by a command that runs with administrator rights (one planted where users
// can write must never run that way).
#include <windows.h>

// True when the descriptor lets a principal other than SYSTEM, the
// Administrators group or TrustedInstaller change the object: an owner
// outside those (an owner can always rewrite the access list), no access
// list at all, or an allowing entry with a writing, deleting or ownership
// right. Inherit-only and denying entries do not count; an entry of a kind
// not read here counts as allowing. An unreadable descriptor counts as
// changeable.
bool SecurityLetsUsersChange(PSECURITY_DESCRIPTOR descriptor);

// The same for the file or folder at path; true when its security cannot be
// read (a missing file, a file system without access lists).
bool CanUsersChange(const wchar_t* path);
