#pragma once
// The figures and texts of one download's progress: percent for the bar,
// rate, seconds left, the time-left text and the size-and-rate text. Integer
// arithmetic on 64-bit byte counts and whole seconds; runs on the download's
// worker thread.
#include <windows.h>
#include "foundation/zString.h"

class SetupSettings;

class ProgressCalculator {
public:
    typedef DWORD(WINAPI* TickSource)();
    // Loads the hour, minute and second words and the time-left label.
    // ticks: the clock (GetTickCount when null).
    explicit ProgressCalculator(SetupSettings* settings, TickSource ticks = nullptr);
    virtual ~ProgressCalculator() {}

    // total: the download's size, -1 when the transfer does not know it.
    void Start(LONGLONG total);
    // Records done and fills the figures. No rate during the first second;
    // no seconds left while the total is unknown or already passed.
    void Update(LONGLONG done, DWORD* percent, DWORD* rate, DWORD* secondsLeft);

    // "Estimated time remaining:  1 hr 2 min 5 sec".
    zString TimeLeftText(DWORD seconds) const;
    // Bytes done, total and rate in KB or MB (by the rate); "" while there
    // is no rate. total 0 takes the recorded total; an unknown total gives "".
    zString SizeSpeedText(DWORD rate, LONGLONG done, LONGLONG total = 0) const;

    LONGLONG Total() const { return m_total; }

private:
    DWORD m_startTick;
    LONGLONG m_total;
    LONGLONG m_done;
    zString m_hourWord;
    zString m_minuteWord;
    zString m_secondWord;
    zString m_label;
    SetupSettings* m_settings;
    TickSource m_ticks;
};
