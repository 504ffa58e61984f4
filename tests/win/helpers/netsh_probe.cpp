// Stand-in netsh for the script tests, copied as "netsh.exe" into a test's System32
// folder. Given "-f SCRIPT", it tries, as an unrelated process would while netsh reads,
// to open the script for writing and for deleting, reads it, and writes what it found
// to "probe.txt" beside itself (its environment is the system tools' own, so no test
// variable can name another place):
//   write=<error code, 0 when it opened>\n delete=<same>\n followed by the script's bytes.
#include <windows.h>

#include <string>

namespace {

DWORD try_open(const wchar_t* path, DWORD access) {
    HANDLE file = ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(file);
    return 0;
}

std::string content(const wchar_t* path) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<unreadable " + std::to_string(::GetLastError()) + ">";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    ::CloseHandle(file);
    return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || std::wstring(argv[1]) != L"-f") return 2;
    const wchar_t* script = argv[2];
    std::string report = "write=" + std::to_string(try_open(script, GENERIC_WRITE)) + "\n";
    report += "delete=" + std::to_string(try_open(script, DELETE)) + "\n";
    report += content(script);

    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring out_path(self, length);
    out_path = out_path.substr(0, out_path.find_last_of(L'\\') + 1) + L"probe.txt";
    HANDLE out = ::CreateFileW(out_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    ::WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    ::CloseHandle(out);
    return 0;
}
