// Smallest form of a step around the installation that this build does not
// carry yet: the engine library inside the package.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"

bool MsiAction::ExtractEngineFromPackage(const zString&) { return false; }
