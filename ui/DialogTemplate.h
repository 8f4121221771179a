#pragma once
// Writable copies of the program's dialog templates: the language's font is
// written into the copy (replacing the design font "Tahoma" 8) and, for a
// right-to-left language, the mirrored layout is switched on before the
// dialog is created from it.
#include <windows.h>
#include <cstddef>

class SetupSettings;

class DialogTemplate {
public:
    // Room kept behind the copy for a longer face name than the design one.
    static const size_t kSpare = 64;
    // Longest face name written into a template (longer ones are cut).
    static const size_t kMaxFace = 32;

    DialogTemplate() = default;
    ~DialogTemplate();
    DialogTemplate(const DialogTemplate&) = delete;
    DialogTemplate& operator=(const DialogTemplate&) = delete;

    // Copies the resource (size + kSpare bytes, zero-filled). Throws when the
    // resource is missing or empty or memory runs out: the templates are the
    // program's own, so that is a build fault.
    void Load(HMODULE module, UINT id, LPCWSTR type = RT_DIALOG);
    // Copies a template held in memory (the same as Load without the lookup).
    void Assign(const void* data, size_t size);

    // Start of the font entry: behind the fixed header, menu, class and title.
    static BYTE* FontEntry(BYTE* tpl);
    static bool IsExtended(const BYTE* tpl);
    static bool HasSetFont(const BYTE* tpl);

    // Replaces the template's font by face and size. With a face or size to
    // match, a template whose font differs (or that has none) is left as it
    // is and the answer is false.
    bool SetFont(const wchar_t* face, WORD pointSize, const wchar_t* matchFace = nullptr,
                 WORD matchSize = 0);

    // The template to create the dialog from; with rtl the extended style of
    // the extended form gets WS_EX_LAYOUTRTL.
    DLGTEMPLATE* Get(bool rtl);

    const BYTE* Data() const { return m_buffer; }
    size_t Size() const { return m_size; }

private:
    void Reserve(size_t bytes);

    BYTE* m_buffer = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Flags of the two runners.
enum LocalizedDialogFlags {
    kKeepTemplateFont = 1,  // leave the template's own font
    kShowAlways = 2,        // show even in a silent or automatic run
};

// Modal dialog from the program's template id with the language's font and
// reading order. Without user interface (and without kShowAlways) nothing is
// shown and defaultResult comes back.
INT_PTR ShowLocalizedDialog(const SetupSettings* settings, UINT templateId, HWND parent,
                            DLGPROC proc, LPARAM param, INT_PTR defaultResult, UINT flags);

// Modeless form of ShowLocalizedDialog; no window without user interface.
HWND CreateLocalizedDialog(const SetupSettings* settings, UINT templateId, HWND parent,
                           DLGPROC proc, LPARAM param, UINT flags);
