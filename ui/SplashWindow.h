#pragma once
// The splash bitmap window.
// Smallest form: no window is shown (ShowSplashWindow answers false), so the
// run goes on with the progress window alone; the bitmap window comes with
// the user-interface work. Hide and Destroy, which the progress window calls,
// have no window to act on.
class SetupSettings;

class SplashWindow {
public:
    explicit SplashWindow(SetupSettings* settings) : m_settings(settings) {}
    virtual ~SplashWindow() {}
    bool ShowSplashWindow(const wchar_t* path) { (void)path; return false; }
    // Hides the window; with destroy it is destroyed as well.
    void Hide(bool destroy) { (void)destroy; }
    void Destroy() {}

private:
    SetupSettings* m_settings;
};
