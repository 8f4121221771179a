// Asks for the removal of its own folder through the command processor.
// Argument: the folder to pass as the run's temporary folder.
// Exit code 0 when the command processor was started, 1 when refused.
#include "foundation/FileSystem.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    return DeleteSelfViaCmd(zString(argv[1])) ? 0 : 1;
}
