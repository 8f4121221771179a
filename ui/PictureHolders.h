#pragma once
// Small holders for the picture code (GIF control, splash window): each
// releases its handle on every way out of its scope.
#include <windows.h>

// A GDI object (bitmap, palette, brush, font): DeleteObject.
class GdiObjectHolder {
public:
    explicit GdiObjectHolder(HGDIOBJ object = nullptr) : m_object(object) {}
    GdiObjectHolder(const GdiObjectHolder&) = delete;
    GdiObjectHolder& operator=(const GdiObjectHolder&) = delete;
    ~GdiObjectHolder() { Reset(nullptr); }
    void Reset(HGDIOBJ object) {
        if (m_object) DeleteObject(m_object);
        m_object = object;
    }
    HGDIOBJ Get() const { return m_object; }
    HGDIOBJ Detach() {
        HGDIOBJ object = m_object;
        m_object = nullptr;
        return object;
    }

private:
    HGDIOBJ m_object;
};

// A memory device context: DeleteDC, after the objects selected into it
// through Select have been put back.
class MemoryDcHolder {
public:
    explicit MemoryDcHolder(HDC like) : m_dc(CreateCompatibleDC(like)) {}
    MemoryDcHolder(const MemoryDcHolder&) = delete;
    MemoryDcHolder& operator=(const MemoryDcHolder&) = delete;
    ~MemoryDcHolder() {
        if (!m_dc) return;
        if (m_oldBitmap) SelectObject(m_dc, m_oldBitmap);
        if (m_oldPalette) SelectPalette(m_dc, m_oldPalette, FALSE);
        DeleteDC(m_dc);
    }
    HDC Get() const { return m_dc; }
    bool SelectBitmap(HBITMAP bitmap) {
        HGDIOBJ old = SelectObject(m_dc, bitmap);
        if (!old) return false;
        if (!m_oldBitmap) m_oldBitmap = old;
        return true;
    }
    void SelectPaletteOnce(HPALETTE palette, BOOL background) {
        HPALETTE old = SelectPalette(m_dc, palette, background);
        if (!m_oldPalette) m_oldPalette = old;
    }

private:
    HDC m_dc;
    HGDIOBJ m_oldBitmap = nullptr;
    HPALETTE m_oldPalette = nullptr;
};

// A window's (or the screen's) device context: ReleaseDC.
class WindowDcHolder {
public:
    explicit WindowDcHolder(HWND window) : m_window(window), m_dc(GetDC(window)) {}
    WindowDcHolder(const WindowDcHolder&) = delete;
    WindowDcHolder& operator=(const WindowDcHolder&) = delete;
    ~WindowDcHolder() {
        if (m_oldPalette) SelectPalette(m_dc, m_oldPalette, FALSE);
        if (m_dc) ReleaseDC(m_window, m_dc);
    }
    HDC Get() const { return m_dc; }
    void SelectPaletteOnce(HPALETTE palette, BOOL background) {
        HPALETTE old = SelectPalette(m_dc, palette, background);
        if (!m_oldPalette) m_oldPalette = old;
    }

private:
    HWND m_window;
    HDC m_dc;
    HPALETTE m_oldPalette = nullptr;
};

// A paint session: BeginPaint here, EndPaint on the way out.
class PaintHolder {
public:
    explicit PaintHolder(HWND window) : m_window(window) { m_dc = BeginPaint(window, &m_paint); }
    PaintHolder(const PaintHolder&) = delete;
    PaintHolder& operator=(const PaintHolder&) = delete;
    ~PaintHolder() { EndPaint(m_window, &m_paint); }
    HDC Get() const { return m_dc; }

private:
    HWND m_window;
    PAINTSTRUCT m_paint = {};
    HDC m_dc;
};

// A read-only view of a whole file: UnmapViewOfFile.
class MappedViewHolder {
public:
    MappedViewHolder() = default;
    MappedViewHolder(const MappedViewHolder&) = delete;
    MappedViewHolder& operator=(const MappedViewHolder&) = delete;
    ~MappedViewHolder() {
        if (m_view) UnmapViewOfFile(m_view);
    }
    bool Map(HANDLE mapping) {
        m_view = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        return m_view != nullptr;
    }
    const BYTE* Get() const { return m_view; }

private:
    const BYTE* m_view = nullptr;
};
