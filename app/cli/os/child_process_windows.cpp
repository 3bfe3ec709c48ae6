#include <windows.h>

#include <vector>

#include "app/cli/child_process.h"
#include "support/os/win_text_windows.h"

namespace {

using wintext::ErrorText;
using wintext::Narrow;
using wintext::Widen;

// A handle, closed with its owner.
class CHandle {
public:
    explicit CHandle(HANDLE h = nullptr) : h_(h) {}
    ~CHandle() { Reset(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return h_; }
    HANDLE* Out() {
        Reset();
        return &h_;
    }
    HANDLE Release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void Reset(HANDLE h = nullptr) {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_;
};

// One argument as the C runtime's command-line parser splits it again:
// quoted when it holds a blank or a quote, backslashes before a quote
// doubled.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// A pipe whose write end the child inherits.
bool MakePipe(CHandle* read, CHandle* write, std::string* error) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read->Out(), write->Out(), &inherit, 0) || !SetHandleInformation(read->Get(), HANDLE_FLAG_INHERIT, 0)) {
        *error = "cannot make a pipe: " + ErrorText(GetLastError());
        return false;
    }
    return true;
}

class CWindowsChild final : public CChildProcess {
public:
    CWindowsChild(HANDLE process, HANDLE out, HANDLE err) : process_(process), out_(out), err_(err) {}
    ~CWindowsChild() override {
        if (!waited_) Wait();
    }

    long Read(ChildStream stream, char* buffer, size_t size) override {
        DWORD got = 0;
        if (ReadFile(stream == ChildStream::Output ? out_.Get() : err_.Get(), buffer, static_cast<DWORD>(size), &got,
                     nullptr))
            return static_cast<long>(got);
        // The child closed its end: it has ended.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }

    // Ctrl+C reaches every process of the console by itself, the children
    // too; a console program has no termination request to pass on.
    void Signal(int) override {}

    int Wait() override {
        if (!waited_) {
            WaitForSingleObject(process_.Get(), INFINITE);
            DWORD code = 1;
            GetExitCodeProcess(process_.Get(), &code);
            status_ = static_cast<int>(code);
            waited_ = true;
        }
        return status_;
    }

private:
    CHandle process_, out_, err_;
    bool waited_ = false;
    int status_ = 0;
};

}  // namespace

std::unique_ptr<CChildProcess> CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                    std::string* error) {
    CHandle outRead, outWrite, errRead, errWrite;
    if (!MakePipe(&outRead, &outWrite, error) || !MakePipe(&errRead, &errWrite, error)) return nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
    std::wstring commandLine = Quoted(Widen(program));
    for (const std::string& a : args) commandLine += L" " + Quoted(Widen(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(Widen(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
        *error = "cannot start " + program + ": " + ErrorText(GetLastError());
        return nullptr;
    }
    CloseHandle(info.hThread);
    return std::make_unique<CWindowsChild>(info.hProcess, outRead.Release(), errRead.Release());
}

std::string SelfProgramPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "tarvel-cli.exe";
        if (n < path.size()) return Narrow(path.data());
        path.resize(path.size() * 2);
    }
}
