#include <windows.h>

#include <utility>
#include <vector>

#include "app/cli/child_process.h"
#include "support/os/unique_handle_windows.h"
#include "support/os/win_text_windows.h"

namespace {

using wintext::ErrorText;
using wintext::Narrow;
using wintext::Widen;

// One argument as the C runtime's command-line parser splits it again:
// quoted when it holds a blank or a quote, backslashes before a quote
// doubled.
std::wstring Quoted(const std::wstring& arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there n become 2n + 1, so that a\"b is
        // written a\\\"b; elsewhere they stay as they are.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// A pipe whose write end the child inherits.
bool MakePipe(CMUniqueHandle* read, CMUniqueHandle* write, std::string* error) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    const bool made = CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    read->Reset(readEnd);
    write->Reset(writeEnd);
    if (!made || !SetHandleInformation(read->Get(), HANDLE_FLAG_INHERIT, 0)) {
        *error = "cannot make a pipe: " + ErrorText(GetLastError());
        return false;
    }
    return true;
}

class CWindowsChild final : public CChildProcess {
public:
    CWindowsChild(HANDLE process, CMUniqueHandle out, CMUniqueHandle err)
        : process_(process), out_(std::move(out)), err_(std::move(err)) {}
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
            // Stands as the status if the exit code cannot be read.
            DWORD code = 1;
            GetExitCodeProcess(process_.Get(), &code);
            status_ = static_cast<int>(code);
            waited_ = true;
        }
        return status_;
    }

private:
    CMUniqueHandle process_, out_, err_;
    bool waited_ = false;
    int status_ = 0;
};

}  // namespace

std::unique_ptr<CChildProcess> CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                    std::string* error) {
    CMUniqueHandle outRead, outWrite, errRead, errWrite;
    if (!MakePipe(&outRead, &outWrite, error) || !MakePipe(&errRead, &errWrite, error)) return nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CMUniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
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
    return std::make_unique<CWindowsChild>(info.hProcess, std::move(outRead), std::move(errRead));
}

std::string SelfProgramPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "tarvel-cli.exe";
        // A path that does not fit is cut and n equals the buffer's size; the loop then retries
        // with twice the room, 260 characters and then 520.
        if (n < path.size()) return Narrow(path.data());
        path.resize(path.size() * 2);
    }
}
