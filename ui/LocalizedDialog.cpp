// The two dialog runners: every dialog of the launcher is built from its
// template with the language's font and reading order.
#include "ui/DialogTemplate.h"
#include "launcher/SetupSettings.h"

namespace {

void Localize(DialogTemplate& tpl, const SetupSettings* settings, UINT flags) {
    if (flags & kKeepTemplateFont) return;
    LANGID lang = settings->GetLanguage();
    // Only the design font is replaced; a template with another font keeps it.
    tpl.SetFont(settings->GetFontName(lang).c_str(), settings->GetFontSize(lang), L"Tahoma", 8);
}

}  // namespace

INT_PTR ShowLocalizedDialog(const SetupSettings* settings, UINT templateId, HWND parent,
                            DLGPROC proc, LPARAM param, INT_PTR defaultResult, UINT flags) {
    if (!(flags & kShowAlways) && !settings->IsUIAllowed()) return defaultResult;
    DialogTemplate tpl;
    tpl.Load(settings->GetInstance(), templateId);
    Localize(tpl, settings, flags);
    bool rtl = settings->IsRTLLanguage(settings->GetLanguage());
    return DialogBoxIndirectParamW(settings->GetInstance(), tpl.Get(rtl), parent, proc, param);
}

HWND CreateLocalizedDialog(const SetupSettings* settings, UINT templateId, HWND parent,
                           DLGPROC proc, LPARAM param, UINT flags) {
    if (!(flags & kShowAlways) && !settings->IsUIAllowed()) return nullptr;
    DialogTemplate tpl;
    tpl.Load(settings->GetInstance(), templateId);
    Localize(tpl, settings, flags);
    bool rtl = settings->IsRTLLanguage(settings->GetLanguage());
    // The system has read the template once the window exists; the copy
    // goes with this scope.
    return CreateDialogIndirectParamW(settings->GetInstance(), tpl.Get(rtl), parent, proc, param);
}
