#pragma once
// The launcher's views of its command line, and the text helpers the
// start-up code uses on it.
//
// ArgumentList: the command-line tail split at blanks outside double quotes;
// arguments keep their quotes. Switches are looked up by name prefix after
// "-" or "/", without case; lookups can mark arguments as consumed, and
// Remaining() rebuilds the line from the others.
//
// CommandLineInfo: argv as CommandLineToArgvW gives it; hands every switch
// (without its "-" or "/") to a callback.
#include <windows.h>
#include <oleauto.h>

#include "foundation/zString.h"

class ArgumentList {
public:
    // Copies the text (NULL counts as "") and splits it. Out of memory
    // raises tv::hresult_error(E_OUTOFMEMORY).
    explicit ArgumentList(const wchar_t* commandLine);
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;
    ~ArgumentList();

    // Builds the arguments once; later calls do nothing.
    void Split();
    int CountArguments() const;
    // The first character that is not a blank (null stays null).
    static const wchar_t* SkipBlanks(const wchar_t* p);
    // The blank that ends the argument at p, or the terminator, by the rules
    // CommandLineToArgvW uses (backslashes before a quote, \" inside quotes);
    // only U+0020 separates.
    static const wchar_t* FindArgumentEnd(const wchar_t* p);

    // The first argument "-name..." or "/name..." (name compared without
    // case, as a prefix). The value is the rest of that argument after the
    // name, quotes and all; with requireEmptyValue an argument with more
    // after the name is passed over. When value is given the caller owns the
    // new BSTR (SysFreeString). The found argument's consumed flag is set to
    // mark (a lookup with mark false clears it).
    bool FindSwitch(const wchar_t* name, BSTR* value, bool requireEmptyValue, bool mark);

    // The unconsumed arguments joined by single blanks, as a new BSTR owned
    // by the caller; null when there are none.
    void Remaining(BSTR* out) const;

    int Count() const { return m_count; }
    const wchar_t* Argument(int i) const { return m_args[i]; }
    bool IsConsumed(int i) const { return m_consumed[i] != 0; }

private:
    BSTR m_line;
    BSTR* m_args;
    LONG* m_consumed;
    int m_count;
    bool m_split;
};

// What CommandLineToArgvW makes of the text of one argument: quotes removed,
// backslashes before a quote halved, escaped quotes kept as quotes.
zString UnquoteArgument(const wchar_t* argument);

// The line with a quote added at the end when its last argument is still
// inside quotes there, so that text appended after it stands on its own;
// the argument itself reads as before.
zString CloseOpenQuote(const zString& line);

// Quotes a value for a command line so that CommandLineToArgvW gives back
// exactly the value (quotes escaped, backslashes before them doubled).
zString QuoteCommandLineValue(const zString& value, bool forceQuotes);

// The launcher's own command line with the value of its password switch
// (an argument reading "/p..." or "-p...") replaced by "***".
zString MaskPasswordSwitch(const zString& commandLine);

class CommandLineInfo {
public:
    // Receives a switch without its leading "-" or "/"; non-zero accepts it.
    typedef int (*SwitchCallback)(void* context, const wchar_t* switchText);
    // Shows the usage message (the start-up object's ShowUsage).
    typedef int (*UsageCallback)(void* context);

    CommandLineInfo(int argc, wchar_t** argv) : m_argv(argv), m_argc(argc) {}
    virtual ~CommandLineInfo() {}

    // Non-zero when every argument after argv[0] was a switch the callback
    // accepted (1 when there are none). The first argument that is not a
    // switch gets the usage message (when usage is given) and ends the walk
    // with 0; so does the first switch the callback rejects.
    int ForEachSwitch(SwitchCallback callback, void* context, UsageCallback usage = nullptr) const;

private:
    wchar_t** m_argv;
    int m_argc;
};

// The text starts with the scheme (without case) and has at least one more
// character.
bool IsHttpUrl(const zString& path);
bool IsHttpsUrl(const zString& path);
bool IsFtpUrl(const zString& path);
bool IsFileUrl(const zString& path);
// http, ftp or https.
bool IsInternetUrl(const zString& path);

// The path form of a "file://" URL, in place and as the result: file:///C|/a
// gives C:\a, file://server/share/x gives \\server\share\x, "%20" a blank.
// Anything else is left unchanged.
zString FileUrlToPath(zString& path);

// In place, and returns a copy. With onlyWhenBlank, a text without a blank
// is left alone. Otherwise a double quote is put in front and at the end
// unless one is already there; escaped puts \" at both ends always.
zString QuoteIfNeeded(zString& text, bool onlyWhenBlank, bool escaped);

// value := wcstol(text, base) in any case; true only when the whole text was
// used, something was read and nothing overflowed.
bool ToInt(const zString& text, int& value, int base);
// The leading hexadecimal digits' value (no "0x" understood); "" gives 0.
DWORD ParseHexDigits(const wchar_t* text);
// A copy with c in front unless the text already starts with it.
zString EnsureLeadingChar(const zString& text, wchar_t c);
// A copy with "{" in front and "}" at the end unless already there.
zString EnsureBraces(const zString& text);
