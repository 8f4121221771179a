#pragma once
// Deferred deletion. Everything a run puts into its temporary folder is
// entered in the list file "_TVMSIDEL.INI" there ([Files] and [Folders], key
// -> full path) as soon as it exists; at the end of the run a hidden window
// makes the deletion passes, files before folders, until the list is empty
// (then the list and the folder go) or ten passes were made (then only the
// list goes). The first pass runs at once, and passes follow each other at
// once while each removes something; only what is still locked waits for
// the one-second timer. Only paths inside the run's temporary folder are ever
// deleted, and links are removed, never followed. The one exception are
// the engine's resource folders, which the engine expects directly in the
// system's temporary folder: a "{GUID}"-named folder there that the run
// created and listed under [Folders] goes with what is listed inside it.
#include <windows.h>
#include "foundation/zString.h"

extern const wchar_t kDeleteListName[];   // "_TVMSIDEL.INI"
extern const wchar_t kDeleteWindowName[]; // class and title of the hidden window

class DeleteAction {
public:
    DeleteAction();
    virtual ~DeleteAction();
    DeleteAction(const DeleteAction&) = delete;
    DeleteAction& operator=(const DeleteAction&) = delete;

    // Records a file under its last path component. A different file already
    // recorded under that name gets a key of its own, so both are deleted.
    // 0 (nothing written) when there is no temporary folder or the path does
    // not lie inside it.
    int AddFile(const wchar_t* path);
    // Records a file under the caller's key (a later entry replaces it).
    int AddFileWithKey(const wchar_t* path, const wchar_t* key);
    int AddFolder(const wchar_t* path);
    // Records that this run made its temporary folder: at the end the folder
    // goes with whatever is left in it. A folder the run did not make goes
    // only once empty.
    int RecordFolderCreated();
    // The path is one of the run's own files in the list.
    static bool IsRecorded(const wchar_t* path);
    // Nothing is there yet, or it is the run's own: a file the run did not
    // write is never overwritten (logged when refused).
    static bool MayWrite(const wchar_t* path);
    // Loads the list, sets or (value null) removes the key, saves it.
    int WriteEntry(const wchar_t* section, const wchar_t* listPath, const wchar_t* key,
                   const wchar_t* value);

    // Runs the passes in a hidden window; returns when the deletion has
    // finished (1), or 0 when the window could not be created.
    int Run(HINSTANCE instance);
    // One pass; true when nothing is left to do.
    bool TryDelete();
    DWORD Passes() const { return passes_; }

    // The list file of the run's temporary folder; empty without one.
    static zString ListPath();
    // Whether `path` lies strictly inside `folder` (full paths, separator
    // boundary) with no link or junction on the way below the folder.
    static bool IsInsideFolder(const wchar_t* path, const wchar_t* folder);
    // A folder directly in the system's temporary folder whose name has the
    // shape of a GUID, not a link, not the run's own folder.
    static bool IsResourceFolder(const wchar_t* path);

private:
    int RunWindow(HINSTANCE instance);
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    int AddEntry(const wchar_t* section, const wchar_t* path, const wchar_t* key, bool distinct);
    // Passes until one finishes or removes nothing; true when finished.
    bool RunPasses();

    HINSTANCE instance_;
    DWORD passes_;
    bool quitPosted_ = false;
    bool folderCreated_ = false;
    bool removed_ = false;
};
