/*
 * Turns byte counts and clock ticks into the figures and texts of the progress window. Start fixes
 * the total and the start tick and must come before the first Update, which derives percent,
 * average rate and seconds left from them. The caller passes those results back in to TimeLeftText
 * and SizeSpeedText, which build the texts from words loaded through the settings.
 */
#include "download/ProgressCalculator.h"

#include <cstdio>

#include "launcher/SetupSettings.h"
#include "resource.h"
#include "ui/LocalizedStrings.h"

namespace {

zString Load(SetupSettings* settings, DWORD id) { return settings ? settings->LoadString(id) : zString(); }

zString Decimal(ULONGLONG value) {
    wchar_t buffer[32];
    _snwprintf(buffer, 32, L"%I64u", value);
    // _snwprintf writes no terminator when the text fills the buffer.
    buffer[31] = 0;
    return zString(buffer);
}

// Tells the two format styles apart: "%1 of %2" gives true, "%d of %d" false.
bool HasPlaceholders(const zString& text) {
    for (zString::size_type i = 0; i + 1 < text.length(); ++i)
        if (text[i] == L'%' && text[i + 1] >= L'1' && text[i + 1] <= L'4') return true;
    return false;
}

} // namespace

ProgressCalculator::ProgressCalculator(SetupSettings* settings, TickSource ticks)
    : m_startTick(0), m_total(-1), m_done(0), m_settings(settings), m_ticks(ticks ? ticks : GetTickCount) {
    m_hourWord = Load(settings, IDS_HOUR);
    m_hourWord += L" ";
    m_minuteWord = Load(settings, IDS_MINUTE);
    m_minuteWord += L" ";
    m_secondWord = Load(settings, IDS_SECOND);
    m_label = Load(settings, IDS_TIME_REMAINING);
}

void ProgressCalculator::Start(LONGLONG total) {
    m_total = total;
    m_startTick = m_ticks();
}

void ProgressCalculator::Update(LONGLONG done, DWORD* percent, DWORD* rate, DWORD* secondsLeft) {
    m_done = done;
    // Dividing first avoids multiplying done by 100. With a total of 10000000, q is 100000, so
    // 2550000 bytes give 25. A total under 100 bytes or an unknown one gives 0.
    LONGLONG q = m_total / 100;
    DWORD p = q != 0 && m_total > 0 ? static_cast<DWORD>(done / q) : 0;
    DWORD elapsed = m_ticks() - m_startTick;
    DWORD r = 0;
    if (elapsed > 1000) {
        // Past 1000 ms the divisor is at least 1. Whole seconds count: 5800000 bytes after 2900 ms
        // are divided by 2, giving 2900000 as the average since Start.
        LONGLONG perSecond = done / (elapsed / 1000);
        r = perSecond > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(perSecond);
    }
    // An unknown total, or more than announced, has no time left to show.
    DWORD left = 0;
    if (r != 0 && m_total > done) {
        LONGLONG s = (m_total - done) / r;
        left = s > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(s);
    }
    if (percent) *percent = p;
    if (rate) *rate = r;
    if (secondsLeft) *secondsLeft = left;
}

zString ProgressCalculator::TimeLeftText(DWORD seconds) const {
    zString text = m_label;
    text += L" ";
    wchar_t number[16];
    // Zero hours or minutes are left out, seconds always appear: 3725 gives 1, 2 and 5, while 3605
    // gives 1 hour and 5 seconds.
    if (DWORD hours = seconds / 3600) {
        swprintf(number, 16, L"%lu ", hours);
        text += number;
        text += m_hourWord;
    }
    if (DWORD minutes = (seconds % 3600) / 60) {
        swprintf(number, 16, L"%lu ", minutes);
        text += number;
        text += m_minuteWord;
    }
    swprintf(number, 16, L"%lu ", seconds % 60);
    text += number;
    text += m_secondWord;
    return text;
}

zString ProgressCalculator::SizeSpeedText(DWORD rate, LONGLONG done, LONGLONG total) const {
    if (rate == 0) return zString();
    if (total == 0) total = m_total;
    if (total < 0) return zString();
    // The rate alone picks the unit for all three figures; exactly 1048576 still counts as KB and
    // shows 1024.0.
    const bool mega = rate > 1048576;
    const ULONGLONG divisor = mega ? 1048576 : 1024;
    zString unit = Load(m_settings, mega ? IDS_MEGABYTES : IDS_KILOBYTES);
    zString format = Load(m_settings, IDS_DOWNLOAD_AMOUNT);
    ULONGLONG doneUnits = done > 0 ? static_cast<ULONGLONG>(done) / divisor : 0;
    ULONGLONG totalUnits = static_cast<ULONGLONG>(total) / divisor;
    wchar_t rateText[32];
    _snwprintf(rateText, 32, L"%.1f", static_cast<double>(rate) / static_cast<double>(divisor));
    rateText[31] = 0;
    if (HasPlaceholders(format)) {
        zString a1 = Decimal(doneUnits), a2 = Decimal(totalUnits);
        const wchar_t* args[] = {a1.c_str(), a2.c_str(), rateText, unit.c_str()};
        return format.ReplacePlaceholders(args, 4);
    }
    // The string table's own form is printf-like: done, unit, total, unit,
    // the rate's whole and tenth parts, unit and "/" with the second word.
    ULONGLONG tenths = (static_cast<ULONGLONG>(rate) * 10 + divisor / 2) / divisor;
    zString perSecond(L"/");
    perSecond += m_secondWord;
    const FormatArg args[] = {FormatArg::Number(static_cast<DWORD>(doneUnits)), FormatArg::Text(unit.c_str()),
                              FormatArg::Number(static_cast<DWORD>(totalUnits)), FormatArg::Text(unit.c_str()),
                              FormatArg::Number(static_cast<DWORD>(tenths / 10)),
                              FormatArg::Number(static_cast<DWORD>(tenths % 10)), FormatArg::Text(unit.c_str()),
                              FormatArg::Text(perSecond.c_str())};
    return FormatSafe(format.c_str(), args, sizeof(args) / sizeof(args[0]));
}
