// The download job against the local servers of scripts/test: resume,
// restarts, retries and their codes, bodies without length, FTP, HTTPS and
// the certificate check, credentials, cancel and a locked target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/Download.h"
#include "foundation/InternetFile.h"
#include "support/TestProcess.h"
#include "support/WebServers.h"

namespace {

using tvtest::web::Request;

// Runs DownloadJob against the local servers and checks the result code, the bytes left at the
// target and the requests the server logged. The recorder is handed to the job as its progress
// handler: it counts the callbacks, keeps the last status and can answer cancel. The fixture
// serves a file of known bytes under a new name and downloads it to a scratch folder. Faults are
// chosen in the URL, as the modes between "/m/" and the file name. The log is looked up by that
// name, so Serve has to come before the URL is built.
struct Recorder : IDownloadProgressHandler {
    int cancelAt = 0; // answer cancel at this progress report (0: never)
    int progress = 0, starts = 0, completes = 0;
    std::vector<HRESULT> errors;
    // Starts at -2 because -1 stands for an unknown length, so a job that never calls OnStart
    // cannot pass for either case.
    LONGLONG startTotal = -2;
    DownloadStatus last = {};
    int OnStart(DownloadStatus* s) override {
        ++starts;
        startTotal = s->totalBytes;
        return 1;
    }
    int OnProgress(DownloadStatus* s) override {
        // Copies the struct, so that the tests can read the numbers after Run has returned and its
        // job is gone.
        last = *s;
        ++progress;
        // 2 cancels and 1 goes on. With cancelAt 3, reports one and two answer 1 and the third
        // answers 2.
        return cancelAt && progress >= cancelAt ? 2 : 1;
    }
    int OnError(DownloadStatus* s) override {
        errors.push_back(s->result);
        return 1;
    }
    int OnComplete(DownloadStatus* s) override {
        last = *s;
        ++completes;
        return 1;
    }
};

class DownloadJobTest : public testing::Test {
protected:
    void SetUp() override {
        if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test's name is part of the folder name, which keeps tests that run side by side off
        // each other's out.bin.
        scratch_ = tvtest::MakeScratchDir(L"dljob-" + std::wstring(test.begin(), test.end()));
        target_ = scratch_ + L"\\out.bin";
    }
    // A served file of size bytes; its name is unique to this test.
    std::wstring Serve(size_t size, unsigned seed = 1) {
        // Each call replaces name_ and bytes_. In a loop this gives each round its own request
        // log, and Target() is compared with the file served last.
        name_ = tvtest::web::UniqueName(L"job") + L".bin";
        bytes_ = tvtest::web::TestBytes(size, seed);
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
        // compile in a function that returns a string.
        EXPECT_TRUE(tvtest::web::PutFile(name_, bytes_));
        return name_;
    }
    HRESULT Run(const std::wstring& url, DWORD timeout = 30000) {
        DownloadJob job(&rec_, zpath(url.c_str()));
        job.SetTimeout(timeout);
        return job.Run(zString(target_.c_str()));
    }
    bool TargetExists() const { return GetFileAttributesW(target_.c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::string Target() const { return tvtest::ReadFileBytes(target_); }

    Recorder rec_;
    std::wstring scratch_, target_, name_;
    std::string bytes_;
};

// The answer to the size query carries the data; after the break the rest
// is asked for.
TEST_F(DownloadJobTest, ResumesWithRangeAfterResetAndEarlyClose) {
    for (const wchar_t* mode : {L"reset", L"close"}) {
        rec_ = Recorder();
        Serve(300000);
        std::wstring path = std::wstring(L"/m/") + mode + L"=100000/" + name_;
        ASSERT_EQ(S_OK, Run(tvtest::web::Url(tvtest::web::Http, path))) << mode;
        EXPECT_TRUE(Target() == bytes_) << mode << ": the file is not byte-identical";
        std::vector<Request> log = tvtest::web::WaitForRequests(name_, 2);
        ASSERT_EQ(2u, log.size()) << mode;
        EXPECT_EQ(L"", log[0].Header(L"Range")) << mode;
        // The number in the mode is where the body breaks off: 100000 of 300000 bytes have
        // arrived, so the second request asks for the other 200000.
        EXPECT_EQ(L"bytes=100000-", log[1].Header(L"Range")) << mode;
        EXPECT_EQ(206, log[1].status) << mode;
        EXPECT_EQ(0u, rec_.errors.size()) << mode;
        // bytesDone counts the whole file across both requests, not just the 200000 bytes of the
        // second one.
        EXPECT_EQ(300000, rec_.last.bytesDone) << mode;
    }
}

TEST_F(DownloadJobTest, ServerThatIgnoresRangeRestartsTheFileFromZero) {
    Serve(250000);
    std::wstring path = L"/m/norange,close=120000/" + name_;
    ASSERT_EQ(S_OK, Run(tvtest::web::Url(tvtest::web::Http, path)));
    // Had the second answer been appended, the file would hold 120000 + 250000 = 370000 bytes; the
    // message prints the size to show this.
    EXPECT_TRUE(Target() == bytes_) << "got " << Target().size() << " bytes";
    std::vector<Request> log = tvtest::web::WaitForRequests(name_, 2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(L"bytes=120000-", log[1].Header(L"Range"));
    EXPECT_EQ(200, log[1].status);
}

// Only a 206 that starts where the file stopped continues it: one from
// anywhere else is neither appended nor retried.
TEST_F(DownloadJobTest, RangeAnswerFromAnotherStartFailsWithoutAFile) {
    Serve(250000);
    std::wstring path = L"/m/shiftrange=1,close=120000/" + name_;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_HTTP_INVALID_SERVER_RESPONSE), Run(tvtest::web::Url(tvtest::web::Http, path)));
    EXPECT_FALSE(TargetExists());
    // Waits for a third request that must not come, with a short limit, so that a late retry would
    // still be counted.
    std::vector<Request> log = tvtest::web::WaitForRequests(name_, 3, 3000);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(L"bytes=120000-", log[1].Header(L"Range"));
    EXPECT_EQ(206, log[1].status);
}

// Which failures are retried, how often, and the code the job answers.
TEST_F(DownloadJobTest, RetryAndMappingTable) {
    struct Case {
        const wchar_t* modes; // "" for a refused port
        // An HTTP status becomes 0x80040000 | (status + 0xD3C0): 404 is 0x194 and gives
        // 0x8004D554, 500 gives 0x8004D5B4. WinINet's own errors go through HRESULT_FROM_WIN32.
        HRESULT result;
        // Requests the server must see, the first included: 6 is one try and five retries. A
        // refused port logs none.
        size_t requests;
        // The stall row lowers this to 1000 ms, since six attempts at 30000 ms would take 180 s
        // and break the 20 s limit below.
        DWORD timeout;
    } cases[] = {
        {L"status=404,times=0", static_cast<HRESULT>(0x8004D554), 1, 30000},
        {L"status=500,times=0", static_cast<HRESULT>(0x80040000 | (500 + 0xD3C0)), 6, 30000},
        {L"status=503,times=0", static_cast<HRESULT>(0x80040000 | (503 + 0xD3C0)), 6, 30000},
        {L"status=503,times=2", S_OK, 3, 30000}, // two failures, then the answer read
        {L"stall=1000,times=0", HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT), 6, 1000},
        {L"", HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT), 0, 30000},
    };
    for (const Case& c : cases) {
        rec_ = Recorder();
        // The row that succeeds leaves a file, which would make the next row's check for a missing
        // target fail.
        DeleteFileW(target_.c_str());
        Serve(20000);
        std::wstring url = *c.modes ? tvtest::web::Url(tvtest::web::Http, std::wstring(L"/m/") + c.modes + L"/" + name_)
                                    : L"http://127.0.0.1:" + std::to_wstring(tvtest::web::RefusedPort()) + L"/" + name_;
        DWORD start = GetTickCount();
        HRESULT hr = Run(url, c.timeout);
        DWORD took = GetTickCount() - start;
        EXPECT_EQ(c.result, hr) << c.modes << std::hex << " got 0x" << hr;
        // With no request expected there is nothing to wait for, so a short look of 300 ms is
        // enough.
        std::vector<Request> log = tvtest::web::WaitForRequests(name_, c.requests, c.requests ? 10000 : 300);
        EXPECT_EQ(c.requests, log.size()) << c.modes;
        if (c.result == S_OK) {
            EXPECT_TRUE(Target() == bytes_) << c.modes;
        } else {
            EXPECT_FALSE(TargetExists()) << c.modes << ": a failed download left a file";
            // Must be fatal, because back() on an empty vector in the next check is undefined.
            ASSERT_FALSE(rec_.errors.empty()) << c.modes;
            EXPECT_EQ(c.result, rec_.errors.back()) << c.modes;
        }
        EXPECT_LT(took, 20000u) << c.modes;
    }
}

TEST_F(DownloadJobTest, RedirectChunkedAndNoLengthBodiesArrive) {
    for (const wchar_t* modes : {L"redirect", L"chunked", L"nolength"}) {
        rec_ = Recorder();
        Serve(150000);
        std::wstring path = std::wstring(L"/m/") + modes + L"/" + name_;
        ASSERT_EQ(S_OK, Run(tvtest::web::Url(tvtest::web::Http, path))) << modes;
        EXPECT_TRUE(Target() == bytes_) << modes;
        // Chunked and unlength bodies announce no size, so OnStart sees -1. After a redirect the
        // size is that of the final answer.
        if (std::wstring(modes) != L"redirect") EXPECT_EQ(-1, rec_.startTotal) << modes;
        else EXPECT_EQ(150000, rec_.startTotal);
    }
}

TEST_F(DownloadJobTest, CancelAtTheThirdReportLeavesNoFile) {
    Serve(2000000);
    rec_.cancelAt = 3;
    DWORD start = GetTickCount();
    EXPECT_EQ(S_OK, Run(tvtest::web::Url(tvtest::web::Http, L"/m/slow=20/" + name_)));
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_EQ(3, rec_.progress);
    // OnComplete is called for a cancelled job too, and Run returns S_OK, so neither proves that
    // there is a file.
    EXPECT_EQ(1, rec_.completes);
    EXPECT_FALSE(TargetExists());
}

TEST_F(DownloadJobTest, AbortEndsAStalledWaitAtOnce) {
    Serve(100000);
    DownloadJob job(&rec_, zpath(tvtest::web::Url(tvtest::web::Http, L"/m/stall=1000,times=0/" + name_).c_str()));
    // The thread reaches the job through this struct on the test's stack, which is why the test
    // waits for the thread before it returns.
    struct Arg {
        DownloadJob* job;
    } arg = {&job};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            // Gives the job time to read the first 1000 bytes and settle into the stalled wait
            // that Abort has to break.
            Sleep(1500);
            static_cast<Arg*>(p)->job->Abort();
            return 0;
        },
        &arg, 0, nullptr);
    DWORD start = GetTickCount();
    EXPECT_EQ(S_OK, job.Run(zString(target_.c_str())));
    DWORD took = GetTickCount() - start;
    WaitForSingleObject(t, 5000);
    CloseHandle(t);
    EXPECT_LT(took, 6000u) << "the abort waited for the 30 s time-out";
    EXPECT_FALSE(TargetExists());
}

TEST_F(DownloadJobTest, LockedTargetIsTriedFourTimes) {
    Serve(1000);
    // Share mode 0 refuses any other open for writing, so the job meets a sharing violation for as
    // long as this handle is open.
    HANDLE lock = CreateFileW(target_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, lock);
    DWORD start = GetTickCount();
    HRESULT hr = Run(tvtest::web::Url(tvtest::web::Http, L"/" + name_));
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), hr);
    // Four tries have three pauses between them, so 1400 ms means about 467 ms or more for each on
    // average.
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 5000u);
    EXPECT_EQ(0, rec_.completes);
    CloseHandle(lock);
    // The file that was there (someone else's) is not removed.
    EXPECT_TRUE(TargetExists());

    // Let go during the attempts: the download goes through.
    lock = CreateFileW(target_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID h) -> DWORD {
            // 700 ms falls inside the 1400 ms or more that the attempts last, so an early try
            // fails and a later one succeeds. This thread closes the handle; the test must not
            // close it again.
            Sleep(700);
            CloseHandle(static_cast<HANDLE>(h));
            return 0;
        },
        lock, 0, nullptr);
    EXPECT_EQ(S_OK, Run(tvtest::web::Url(tvtest::web::Http, L"/" + name_)));
    WaitForSingleObject(t, 5000);
    CloseHandle(t);
    EXPECT_TRUE(Target() == bytes_);
}

TEST_F(DownloadJobTest, FtpIdenticalEmptyAndMissingFiles) {
    Serve(200000);
    ASSERT_EQ(S_OK, Run(tvtest::web::Url(tvtest::web::Ftp, L"/" + name_)));
    EXPECT_TRUE(Target() == bytes_);
    // Wine's WinINet cannot tell an FTP file's size: the total is then unknown.
    EXPECT_TRUE(rec_.startTotal == 200000 || rec_.startTotal == -1) << rec_.startTotal;

    rec_ = Recorder();
    // The 200000 bytes of the first download are still at the target, so a size of 0 also shows
    // that the old content was replaced.
    Serve(0);
    ASSERT_EQ(S_OK, Run(tvtest::web::Url(tvtest::web::Ftp, L"/" + name_)));
    EXPECT_TRUE(TargetExists());
    EXPECT_EQ(0u, Target().size());
    EXPECT_EQ(1, rec_.progress);

    rec_ = Recorder();
    DeleteFileW(target_.c_str());
    HRESULT hr = Run(tvtest::web::Url(tvtest::web::Ftp, L"/missing-" + name_));
    EXPECT_LT(hr, 0);
    EXPECT_FALSE(TargetExists());

    // A user and password in the URL log in.
    rec_ = Recorder();
    std::wstring base = tvtest::web::BaseUrl(tvtest::web::Ftp);
    std::wstring withUser = L"ftp://tvuser:tvpass@" + base.substr(6) + L"/" + name_;
    EXPECT_EQ(S_OK, Run(withUser));
    // The file served last is the empty one, so only its existence is checked here, not its
    // content.
    EXPECT_TRUE(TargetExists());
}

TEST_F(DownloadJobTest, HttpsWithTheTestCaAndACertificateErrorWithout) {
    Serve(120000);
    ASSERT_EQ(S_OK, Run(tvtest::web::Url(tvtest::web::Https, L"/m/close=50000/" + name_)));
    EXPECT_TRUE(Target() == bytes_);
    std::vector<Request> log = tvtest::web::WaitForRequests(name_, 2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(L"bytes=50000-", log[1].Header(L"Range"));
    EXPECT_EQ(L"", log[1].Header(L"Referer")) << "https sends no Referer";

    rec_ = Recorder();
    DeleteFileW(target_.c_str());
    // Takes a new name, because the two requests logged for the earlier file would spoil the check
    // for none at the end.
    Serve(1000);
    DWORD start = GetTickCount();
    HRESULT hr = Run(tvtest::web::Url(tvtest::web::HttpsUntrusted, L"/" + name_));
    const DWORD certificateErrors[] = {ERROR_INTERNET_INVALID_CA, ERROR_INTERNET_SEC_CERT_REV_FAILED,
                                       ERROR_INTERNET_SEC_CERT_ERRORS, ERROR_INTERNET_SEC_INVALID_CERT,
                                       ERROR_INTERNET_SEC_CERT_CN_INVALID};
    bool certificate = false;
    for (DWORD e : certificateErrors) certificate = certificate || hr == HRESULT_FROM_WIN32(e);
    EXPECT_TRUE(certificate) << std::hex << "0x" << hr;
    EXPECT_LT(GetTickCount() - start, 10000u) << "a certificate error is not retried";
    EXPECT_FALSE(TargetExists());
    EXPECT_EQ(0u, tvtest::web::Requests(name_).size()) << "a request went past the certificate";
}

TEST_F(DownloadJobTest, CredentialsLogInButNeverReachTheReferer) {
    Serve(5000);
    std::wstring base = tvtest::web::BaseUrl(tvtest::web::Http); // http://127.0.0.1:port
    std::wstring url = L"http://tvuser:tvpass@" + base.substr(7) + L"/m/auth/" + name_;
    ASSERT_EQ(S_OK, Run(url));
    EXPECT_TRUE(Target() == bytes_);
    // Waits for two requests but requires just one: whether WinINet first asks without the login
    // and gets a 401 is left open.
    std::vector<Request> log = tvtest::web::WaitForRequests(name_, 2);
    ASSERT_FALSE(log.empty());
    for (const Request& r : log) {
        std::wstring referer = r.Header(L"Referer");
        EXPECT_EQ(std::wstring::npos, referer.find(L"tvpass")) << referer;
        EXPECT_EQ(std::wstring::npos, referer.find(L"tvuser")) << referer;
    }
    EXPECT_EQ(200, log.back().status);
    EXPECT_EQ(base + L"/m/auth/" + name_, log.back().Header(L"Referer"));
}

} // namespace
