/*
 * Locates the running test servers through environment variables, puts files into the folder they
 * serve and turns their logs back into Request records. Requests reads each log named in
 * TV_WEB_LOGS, has ParseRequest decode it line by line through the Json cursor, and merges the
 * line for a request's arrival with the one for its answer's end. WaitForRequests repeats that
 * until enough answers have ended or time runs out. The token that ties a test to its log lines is
 * normally a name from UniqueName, used in the requested path. winsock2.h comes first because
 * windows.h could otherwise bring in the older, conflicting winsock.h.
 */
#include <winsock2.h>

#include "WebServers.h"
#include <algorithm>
#include <cstdio>
#include <cwctype>

namespace tvtest {
namespace web {

namespace {

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[2048];
    DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
    // For a value that does not fit, the call returns the size needed, which is above 2048. Unset,
    // empty and overlong variables therefore all come back as an empty string.
    return n > 0 && n < 2048 ? std::wstring(buffer, n) : std::wstring();
}

std::string ReadAll(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(h, block, sizeof(block), &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(h);
    return bytes;
}

// The small JSON subset the server writes: objects, strings, numbers.
struct Json {
    // The cursor points into the caller's text, which must outlive it. After a failed call it may
    // stand in the middle of a token, so the caller gives up the whole line.
    const char* p;
    const char* end;
    void Skip() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    }
    // Collects the text as UTF-8 first and converts it in one go, so raw multi-byte characters and
    // escapes can be mixed.
    bool String(std::wstring& out) {
        Skip();
        if (p >= end || *p != '"') return false;
        ++p;
        std::string utf8;
        while (p < end && *p != '"') {
            // A backslash that is the last character counts as plain text; the missing closing
            // quote then makes the call fail.
            if (*p == '\\' && p + 1 < end) {
                ++p;
                char c = *p++;
                switch (c) {
                case 'n': utf8 += '\n'; break;
                case 't': utf8 += '\t'; break;
                case 'r': utf8 += '\r'; break;
                case 'b': utf8 += '\b'; break;
                case 'f': utf8 += '\f'; break;
                case 'u': {
                    if (end - p < 4) return false;
                    unsigned v = static_cast<unsigned>(strtoul(std::string(p, 4).c_str(), nullptr, 16));
                    p += 4;
                    // Only the code unit matters for comparisons in tests.
                    if (v < 0x80) utf8 += static_cast<char>(v);
                    else if (v < 0x800) {
                        // Two-byte form: 0xE9 gives 0xC0 | 3 = 0xC3 here, then 0x80 | 0x29 = 0xA9.
                        utf8 += static_cast<char>(0xC0 | (v >> 6));
                        utf8 += static_cast<char>(0x80 | (v & 0x3F));
                    } else {
                        utf8 += static_cast<char>(0xE0 | (v >> 12));
                        utf8 += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                        utf8 += static_cast<char>(0x80 | (v & 0x3F));
                    }
                    break;
                }
                // Covers the escaped quote, backslash and slash, which stand for themselves.
                default: utf8 += c;
                }
            } else {
                utf8 += *p++;
            }
        }
        if (p >= end) return false;
        ++p;
        // The first call only measures. An empty string gives 0, and the second call is skipped.
        int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        out.assign(n, L'\0');
        if (n) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
        return true;
    }
    bool Number(long long& out) {
        Skip();
        char* stop = nullptr;
        // strtoll knows nothing of `end`; it stops at the first character that is not part of the
        // number, at the latest at the terminator of the string being parsed. Of 1.5 it takes the
        // 1, and the caller then fails on the point.
        out = strtoll(p, &stop, 10);
        if (stop == p) return false;
        p = stop;
        return true;
    }
    // A mismatch consumes nothing but blanks, so a caller can try '}' first and ',' afterwards.
    bool Expect(char c) {
        Skip();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
};

// Expects a fresh Request, because fields absent from the line keep the value they had. An empty
// object is rejected, as at least one key is required, and text after the closing brace is
// ignored.
bool ParseRequest(const std::string& line, Request& r) {
    Json j{line.data(), line.data() + line.size()};
    if (!j.Expect('{')) return false;
    for (;;) {
        std::wstring key;
        if (!j.String(key) || !j.Expect(':')) return false;
        if (key == L"headers") {
            if (!j.Expect('{')) return false;
            // An empty header object closes at once; the loop below needs at least one pair.
            if (!j.Expect('}')) {
                for (;;) {
                    std::wstring name, value;
                    if (!j.String(name) || !j.Expect(':') || !j.String(value)) return false;
                    r.headers[name] = value;
                    if (j.Expect('}')) break;
                    if (!j.Expect(',')) return false;
                }
            }
        } else if (key == L"method" || key == L"path" || key == L"event") {
            std::wstring value;
            if (!j.String(value)) return false;
            if (key == L"method") r.method = value;
            else if (key == L"path") r.path = value;
            else r.done = value == L"done";
        } else {
            long long v = 0;
            // A key not named here is tolerated only if its value is a number, which is then
            // dropped. Any other value rejects the line.
            if (!j.Number(v)) return false;
            if (key == L"n") r.n = static_cast<int>(v);
            else if (key == L"port") r.port = static_cast<int>(v);
            else if (key == L"status") r.status = static_cast<int>(v);
            else if (key == L"sent") r.sent = v;
        }
        if (j.Expect('}')) return true;
        if (!j.Expect(',')) return false;
    }
}

} // namespace

// Checks only the HTTP address and the folder; the HTTPS and FTP addresses may still be empty.
bool Available() { return !Env(L"TV_HTTP_URL").empty() && !Env(L"TV_WEB_ROOT").empty(); }

std::wstring BaseUrl(Server server) {
    switch (server) {
    case Http: return Env(L"TV_HTTP_URL");
    case Https: return Env(L"TV_HTTPS_URL");
    case HttpsUntrusted: return Env(L"TV_HTTPS_UNTRUSTED_URL");
    case Ftp: return Env(L"TV_FTP_URL");
    }
    return std::wstring();
}

std::wstring Url(Server server, const std::wstring& path) { return BaseUrl(server) + path; }

std::wstring Root() { return Env(L"TV_WEB_ROOT"); }

std::wstring UniqueName(const std::wstring& prefix) {
    static LONG counter = 0;
    wchar_t suffix[48];
    // The process id separates test programs running at the same time, and the interlocked counter
    // separates calls and threads within one: "resume" in process 1234 first gives
    // "resume-1234-1".
    swprintf(suffix, 48, L"-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
    return prefix + suffix;
}

bool PutFile(const std::wstring& name, const std::string& bytes) {
    std::wstring path = Root() + L"\\" + name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    bool ok = true;
    // Writes pieces of at most 1 MiB (1 << 20 bytes) and treats a short write as failure. Empty
    // input skips the loop and leaves an empty file; after a failure the partial file stays.
    while (ok && done < bytes.size()) {
        DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20)), written = 0;
        ok = WriteFile(h, bytes.data() + done, part, &written, nullptr) && written == part;
        done += written;
    }
    CloseHandle(h);
    return ok;
}

void RemoveFile(const std::wstring& name) { DeleteFileW((Root() + L"\\" + name).c_str()); }

// The bytes depend only on the seed and their position, so a shorter result is a prefix of a
// longer one with the same seed.
std::string TestBytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned long long x = 0x9E3779B97F4A7C15ull ^ (seed * 0x100000001B3ull + 1);
    for (size_t i = 0; i < size; ++i) {
        // xorshift64*: no short period, so a block in the wrong place shows.
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        // Takes the top 8 bits of the 64-bit product, the best mixed ones.
        out[i] = static_cast<char>((x * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return out;
}

std::wstring Request::Header(const std::wstring& name) const {
    // The map is ordered with case significant, so its own lookup would miss "range" for "Range";
    // hence the walk over all entries.
    for (const auto& h : headers)
        if (_wcsicmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return std::wstring();
}

std::vector<Request> Requests(const std::wstring& token) {
    std::vector<Request> out;
    std::wstring logs = Env(L"TV_WEB_LOGS");
    size_t start = 0;
    // The list is separated by semicolons. An unset variable gives one pass with an empty path,
    // which is skipped.
    while (start <= logs.size()) {
        size_t semi = logs.find(L';', start);
        std::wstring path = logs.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
        if (!path.empty()) {
            std::string text = ReadAll(path);
            size_t pos = 0;
            std::map<int, size_t> byNumber; // this log's requests by their number
            while (pos < text.size()) {
                size_t nl = text.find('\n', pos);
                if (nl == std::string::npos) break; // a line still being written
                Request r;
                if (ParseRequest(text.substr(pos, nl - pos), r)) {
                    // Only the arrival line is matched by path. The end line is tied to it by
                    // number, and one whose request did not match the token is ignored.
                    if (!r.done && r.path.find(token) != std::wstring::npos) {
                        // Stores a position and not a pointer, since push_back may move the
                        // elements.
                        byNumber[r.n] = out.size();
                        out.push_back(r);
                    } else if (r.done && byNumber.count(r.n)) {
                        out[byNumber[r.n]].status = r.status;
                        out[byNumber[r.n]].sent = r.sent;
                        out[byNumber[r.n]].finished = true;
                    }
                }
                pos = nl + 1;
            }
        }
        if (semi == std::wstring::npos) break;
        start = semi + 1;
    }
    // Several servers: arrival order by port, then by the server's count.
    std::stable_sort(out.begin(), out.end(), [](const Request& a, const Request& b) {
        // Sorting must come after the pairing above, because byNumber holds positions in `out`.
        return a.port != b.port ? a.port < b.port : a.n < b.n;
    });
    return out;
}

// Reads all logs anew every 50 ms. After the time-out it returns what has arrived, possibly fewer
// than `count`, so callers must check the size.
std::vector<Request> WaitForRequests(const std::wstring& token, size_t count, DWORD timeoutMs) {
    DWORD start = GetTickCount(), arrived = 0;
    for (;;) {
        std::vector<Request> r = Requests(token);
        DWORD now = GetTickCount();
        if (r.size() >= count) {
            bool finished = true;
            for (const Request& q : r) finished = finished && q.finished;
            // Set once, when enough requests are first seen; 0 means not yet. The 2 s run from
            // here, but the overall time-out can end them early.
            if (!arrived) arrived = now;
            // A stalled answer may never end: give the others 2 s.
            if (finished || now - arrived >= 2000) return r;
        }
        // The unsigned difference stays right when the tick counter wraps around to 0.
        if (now - start >= timeoutMs) return r;
        Sleep(50);
    }
}

int RefusedPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int port = 0;
    if (s != INVALID_SOCKET) {
        // The port stays 0, which makes bind choose a free one; getsockname then tells which.
        // Without a call to listen, connections to it are refused.
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(a);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        closesocket(s);
    }
    WSACleanup();
    // Stays 0 when no port could be obtained.
    return port;
}

} // namespace web
} // namespace tvtest
