/*
 * Builds an exception from an HRESULT, preferring the error object pending on the thread and
 * falling back to the system's message table. The constructor does all the COM and conversion work
 * once, ending with a narrow copy of the description, so what() only hands out a stored string.
 */
#include "launcher/ComException.h"

#include <oleauto.h>
#include <vector>

namespace {

// The first call only measures. The length is passed without the terminator, so "abc" gives n = 3
// and the result carries no extra null; empty text gives 0 and returns early.
std::string Narrow(const zString& text) {
    int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), static_cast<int>(text.length()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), static_cast<int>(text.length()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

} // namespace

com_exception::com_exception(HRESULT hr) : m_hr(hr), m_interface(GUID_NULL), m_clsid(GUID_NULL) {
    IErrorInfo* info = nullptr;
    // GetErrorInfo also clears the thread's pending object, so a second exception built for the
    // same failure takes the else branch. With nothing pending it returns S_FALSE, a success code,
    // hence the test against S_OK.
    if (GetErrorInfo(0, &info) == S_OK && info) {
        {
            auto w = m_description.BstrWriter();
            w.modified = SUCCEEDED(info->GetDescription(m_description.GetBSTR())) ? 1 : 0;
        }
        if (FAILED(info->GetGUID(&m_interface))) m_interface = GUID_NULL;
        {
            auto w = m_source.BstrWriter();
            w.modified = SUCCEEDED(info->GetSource(m_source.GetBSTR())) ? 1 : 0;
        }
        if (m_source.empty() || FAILED(CLSIDFromProgID(m_source.c_str(), &m_clsid))) m_clsid = GUID_NULL;
        info->Release();
    } else {
        // FormatMessageW allocates this buffer itself, so it must be given back through LocalFree.
        wchar_t* text = nullptr;
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        m_description = n && text ? zString(text) : zString(L"Unknown error");
        if (text) LocalFree(text);
    }
    m_narrow = Narrow(m_description);
}

com_exception::com_exception(const com_exception& other)
    : std::exception(other), m_hr(other.m_hr), m_interface(other.m_interface), m_clsid(other.m_clsid),
      m_description(other.m_description), m_source(other.m_source), m_narrow(other.m_narrow) {}

com_exception& com_exception::operator=(const com_exception& other) {
    if (this != &other) {
        m_hr = other.m_hr;
        m_interface = other.m_interface;
        m_clsid = other.m_clsid;
        m_description = other.m_description;
        m_source = other.m_source;
        m_narrow = other.m_narrow;
    }
    return *this;
}

com_exception::~com_exception() {}
