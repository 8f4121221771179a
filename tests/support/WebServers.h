#pragma once
// The local servers that scripts/test starts for the download tests (see
// scripts/test-servers): plain HTTP and HTTPS ("localhost", test CA in the
// prefix's Root store) from tests/servers/webserver.py, HTTPS with a
// certificate nobody trusts, and FTP (pyftpdlib; users anonymous and
// tvuser/tvpass). All four serve one folder, Root(); ports are chosen at run
// time and handed over in TV_* environment variables.
//
// The HTTP servers take the behaviour from the path: "/<name>" serves the
// file, "/m/<modes>/<name>" with modes such as norange, close=N, reset=N,
// stall=N, status=NNN, nolength, chunked, redirect, auth (tvuser/tvpass), slow=MS,
// skip=S and times=K (the full list is at the top of webserver.py). Each
// request is logged; Requests() reads the log back.
//
//   std::wstring name = tvtest::web::UniqueName(L"resume") + L".bin";
//   tvtest::web::PutFile(name, tvtest::web::TestBytes(200000, 1));
//   std::wstring url = tvtest::web::Url(tvtest::web::Http, L"/m/close=5000/" + name);
//   ... download ...
//   auto log = tvtest::web::WaitForRequests(name, 2);   // log[1].Header(L"Range")
#include <windows.h>
#include <map>
#include <string>
#include <vector>

namespace tvtest {
namespace web {

enum Server { Http, Https, HttpsUntrusted, Ftp };

// True when scripts/test started the servers (the variables are set).
bool Available();
// "http://127.0.0.1:PORT", "https://localhost:PORT", "ftp://127.0.0.1:PORT";
// "" when not started.
std::wstring BaseUrl(Server server);
// Base URL followed by path (which begins with "/").
std::wstring Url(Server server, const std::wstring& path);
// The folder all servers serve (a DOS path).
std::wstring Root();

// A name no other test process uses: prefix, process id and a counter.
std::wstring UniqueName(const std::wstring& prefix);
// Puts a file into the served folder; false when it cannot be written.
bool PutFile(const std::wstring& name, const std::string& bytes);
// Removes it again.
void RemoveFile(const std::wstring& name);
// Reproducible bytes that do not repeat within a few MB.
std::string TestBytes(size_t size, unsigned seed);

struct Request {
    int n = 0;          // order of arrival at its server
    int port = 0;
    std::wstring method;
    std::wstring path;
    bool finished = false; // the answer has ended (status and sent are final)
    int status = 0;        // 0 until then, or when the connection broke first
    long long sent = 0;    // body bytes sent
    bool done = false;     // (reading the log: the line is an answer's end)
    std::map<std::wstring, std::wstring> headers;
    // A request header by name (any case), "" when absent.
    std::wstring Header(const std::wstring& name) const;
};

// Every logged request of the HTTP servers whose path contains token, in
// the order the requests arrived (a request is logged when it arrives; its
// status and bytes sent when its answer ends).
std::vector<Request> Requests(const std::wstring& token);
// The same once at least count of them have arrived and been answered (an
// answer that stalls is waited for 2 s), or after timeoutMs.
std::vector<Request> WaitForRequests(const std::wstring& token, size_t count, DWORD timeoutMs = 10000);

// A port on 127.0.0.1 where nothing listens (bound once and let go).
int RefusedPort();

} // namespace web
} // namespace tvtest
