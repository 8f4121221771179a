#pragma once
// Asks for the value of one installer property in the password dialog: the
// resumed run's way to get back a value that was not stored over the restart.
#include <windows.h>
#include "foundation/zString.h"

class SetupSettings;

// Shows the dialog with the property's name as its label. True with the
// typed value on OK; false when the user cancelled or no dialog could be
// shown (no user interface).
bool AskPropertyValue(const SetupSettings* settings, const zString& name, zString& value);
