// The unit tests run the launcher's pieces as setup.exe does, so the
// launcher's host is in force from the start, as SetupMain installs it.
#include "launcher/LauncherHost.h"

namespace {
const bool g_installed = (InstallLauncherHost(), true);
} // namespace
