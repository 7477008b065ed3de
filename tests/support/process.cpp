/*
 * Starts a program with its standard output and error sent to temporary files, then reports its
 * exit code and what it wrote. The constructor creates the files before the process; Wait or Kill
 * ends it and sets ended_, and the destructor kills a process still running before it deletes the
 * files. OutSoFar and ErrSoFar read those same files while the process goes on writing. The other
 * functions split, count and convert text for the tests' checks.
 */
#include "support/process.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/module_under_test.h"
#include "win/command_line.h"
#include "win/text.h"

namespace hwtest {
namespace {

// The process ID keeps test programs that run side by side apart, the counter the calls within
// one: the first Process gets numbers 1 and 2 for its two files.
std::string TempFile(const char* tag) {
    static unsigned counter = 0;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "hwsensors-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter) + ".txt";
}

hwsupport::unique_hfile Inheritable(const std::string& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // The share flags let FileText open the file while the child still holds it for writing.
    hwsupport::unique_hfile h(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
        throw std::runtime_error("cannot create " + path);
    }
    return h;
}

}  // namespace

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ToolPath(const std::string& exe) { return ExecutableFolder() + exe; }

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // `what` must not be empty, as the search advances by its length; "aa" in "aaaa" counts 2, at
    // 0 and 2.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

std::wstring Wide(const std::string& utf8) { return hwsupport::WideFromUtf8(utf8); }
std::string Utf8(const std::string& ansi) { return hwsupport::Utf8FromAnsi(ansi); }

Process::Process(const std::string& program, const std::vector<std::string>& args, HANDLE stdOut)
    : outPath_(TempFile("out")), errPath_(TempFile("err")) {
    std::string commandLine = hwsupport::QuotedArgument(program);
    for (const auto& a : args) {
        commandLine += " " + hwsupport::QuotedArgument(a);
    }
    // With a caller's stdOut no file is created at outPath_, so the result's out stays empty.
    const hwsupport::unique_hfile out = stdOut != nullptr ? hwsupport::unique_hfile() : Inheritable(outPath_);
    const hwsupport::unique_hfile err = Inheritable(errPath_);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = stdOut != nullptr ? stdOut : out.get();
    si.hStdError = err.get();
    // CreateProcessW may write into its command line, so it gets a buffer that can change.
    std::wstring wideCommandLine = Wide(commandLine);
    PROCESS_INFORMATION info{};
    // Wine under load now and then fails a start that the next try makes:
    // a tool that cannot be started at all is no finding of the test's.
    BOOL ok = FALSE;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        ok = CreateProcessW(Wide(program).c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &si, &info);
        if (!ok && attempt < 2) {
            Sleep(200);
        }
    }
    process_.reset(info.hProcess);
    thread_.reset(info.hThread);
    if (!ok) {
        throw std::runtime_error("cannot start " + program);
    }
}

Process::~Process() {
    Kill();
    DeleteFileA(outPath_.c_str());
    DeleteFileA(errPath_.c_str());
}

ProcessResult Process::Wait(DWORD timeoutMs) {
    ProcessResult r;
    if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) {
        r.timedOut = true;
        TerminateProcess(process_.get(), 255);
        // TerminateProcess returns before the process is gone; without this wait the exit code
        // could still read as STILL_ACTIVE.
        WaitForSingleObject(process_.get(), 5000);
    }
    ended_ = true;
    GetExitCodeProcess(process_.get(), &r.exitCode);
    r.out = FileText(outPath_);
    r.err = FileText(errPath_);
    return r;
}

std::string Process::OutSoFar() const { return FileText(outPath_); }
std::string Process::ErrSoFar() const { return FileText(errPath_); }

void Process::Kill() {
    if (!ended_) {
        TerminateProcess(process_.get(), 255);
        WaitForSingleObject(process_.get(), 5000);
        ended_ = true;
    }
}

ProcessResult Run(const std::string& program, const std::vector<std::string>& args, DWORD timeoutMs) {
    Process p(program, args);
    return p.Wait(timeoutMs);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // getline yields no extra line after a final newline: "a\r\n\r\nb\n" gives "a", "" and "b".
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace hwtest
