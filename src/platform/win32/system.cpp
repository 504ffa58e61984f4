#include "platform/win32/win32_system.h"

#include <windows.h>
#include <shellapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/winpath.h"

#include "platform/win32/win32_text.h"

namespace varto {

bool Win32SystemInfo::is_user_an_admin() { return ::IsUserAnAdmin() != FALSE; }

bool Win32SystemInfo::restart_elevated(const std::string& exe, const std::string& parameters) {
    const std::wstring file = win32::wide(exe);
    const std::wstring params = win32::wide(parameters);
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"runas", file.c_str(), params.empty() ? nullptr : params.c_str(),
                                             nullptr, SW_SHOWNORMAL);
    // ShellExecuteW's result is an error code below 33, a success value above.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

std::string windows_directory() {
    wchar_t buffer[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    // Zero is failure; a length of MAX_PATH or more is the size it would have needed.
    const std::string reported = (length == 0 || length >= MAX_PATH) ? std::string()
                                                                      : win32::narrow(std::wstring_view(buffer, length));
    return windows_dir_or_default(reported);
}

std::vector<std::string> command_line_arguments() {
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!argv) return args;
    for (int i = 1; i < count; ++i) args.push_back(win32::narrow(argv[i]));
    ::LocalFree(argv);
    return args;
}

std::string Win32SystemInfo::system32_dir() { return winpath::join(windows_directory(), "System32"); }

namespace {

std::string known_folder_path(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr) folder = win32::narrow(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::string Win32SystemInfo::program_files_dir() {
    const std::string folder = known_folder_path(FOLDERID_ProgramFiles);
    return folder.empty() ? std::string(DEFAULT_PROGRAM_FILES) : folder;
}

std::string Win32SystemInfo::known_folder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Windows: return windows_directory();
        case KnownFolder::ProgramFiles: return program_files_dir();
        case KnownFolder::ProgramFilesX86: return known_folder_path(FOLDERID_ProgramFilesX86);
        case KnownFolder::LocalAppData: return known_folder_path(FOLDERID_LocalAppData);
        case KnownFolder::Profile: return known_folder_path(FOLDERID_Profile);
    }
    return {};
}

std::optional<std::string> Win32SystemInfo::get_env(const std::string& name) {
    const std::wstring wide_name = win32::wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Zero is both "not set" and "set to nothing"; only the error code tells them apart.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return win32::narrow(value);
        }
        value.assign(length, L'\0');  // too small: `length` counts the terminator; retry in case it changed
    }
}

std::string Win32SystemInfo::own_exe_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::string();
        if (length < path.size()) {
            path.resize(length);
            return win32::narrow(path);
        }
        path.assign(path.size() * 2, L'\0');  // truncated
    }
}

std::string Win32SystemInfo::temp_dir() {
    std::wstring path(MAX_PATH + 1, L'\0');
    DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length >= path.size()) {
        path.assign(length + 1, L'\0');
        length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
        if (length >= path.size()) return std::string();
    }
    path.resize(length);
    // No trailing backslash, except that a drive root keeps it ("C:" alone means
    // the current folder of drive C).
    if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return win32::narrow(path);
}

std::string Win32SystemInfo::data_dir() {
    std::string home;
    if (auto profile = get_env("USERPROFILE"); profile && !profile->empty()) {
        home = *profile;
    } else {
        home = get_env("HOMEDRIVE").value_or("") + get_env("HOMEPATH").value_or("");
    }
    return data_dir_from(get_env("LOCALAPPDATA"), home);
}

}  // namespace varto
