// Child program for the process runner tests. The first argument picks what it does:
//   args ...              writes its arguments as parsed by CommandLineToArgvW, then
//                         0x01, then as parsed by the C runtime (each followed by NUL)
//   streams OUT ERR CODE  writes OUT to standard output, ERR to standard error, exits CODE
//   flood BYTES           writes BYTES bytes to each of the two outputs, interleaved
//   env NAME              writes every environment entry whose name is NAME (any case)
//   handle VALUE          writes "open" when VALUE is a usable handle here, else "closed"
//   touch PATH            creates the file PATH
//   envfile PATH          writes its whole environment block into the file PATH,
//                         each "NAME=value" entry followed by NUL
//   write PATH            opens the existing file PATH for writing, sharing everything:
//                         exit 0 when it could, 3 when it could not
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

void write(DWORD which, const std::string& bytes) {
    HANDLE out = ::GetStdHandle(which);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) return;
        done += written;
    }
}

std::string names_equal_entries(const wchar_t* name) {
    std::string out;
    wchar_t* block = ::GetEnvironmentStringsW();
    const std::size_t length = std::wcslen(name);
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
        if (std::wcslen(p) > length && p[length] == L'=' &&
            ::CompareStringOrdinal(p, static_cast<int>(length), name, static_cast<int>(length), TRUE) == CSTR_EQUAL) {
            out += utf8(p);
            out += '\0';
        }
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"args") {
        std::string out;
        int count = 0;
        wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        for (int i = 0; parsed != nullptr && i < count; ++i) (out += utf8(parsed[i])) += '\0';
        ::LocalFree(parsed);
        out += '\x01';
        for (int i = 0; i < argc; ++i) (out += utf8(argv[i])) += '\0';
        write(STD_OUTPUT_HANDLE, out);
        return 0;
    }
    if (mode == L"streams" && argc == 5) {
        write(STD_OUTPUT_HANDLE, utf8(argv[2]));
        write(STD_ERROR_HANDLE, utf8(argv[3]));
        return _wtoi(argv[4]);
    }
    if (mode == L"flood" && argc == 3) {
        const long total = _wtol(argv[2]);
        const std::string out_chunk(1000, 'o');
        const std::string err_chunk(1000, 'e');
        for (long done = 0; done < total; done += 1000) {
            const std::size_t n = static_cast<std::size_t>(total - done < 1000 ? total - done : 1000);
            write(STD_OUTPUT_HANDLE, out_chunk.substr(0, n));
            write(STD_ERROR_HANDLE, err_chunk.substr(0, n));
        }
        return 0;
    }
    if (mode == L"env" && argc == 3) {
        write(STD_OUTPUT_HANDLE, names_equal_entries(argv[2]));
        return 0;
    }
    if (mode == L"handle" && argc == 3) {
        HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(_wtoi64(argv[2])));
        DWORD flags = 0;
        // The parent's event is signalled: an unrelated handle of ours that happens to
        // have the same value is very unlikely to be a signalled waitable object too.
        const bool open = ::GetHandleInformation(handle, &flags) && ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
        write(STD_OUTPUT_HANDLE, open ? "open" : "closed");
        return 0;
    }
    if (mode == L"touch" && argc == 3) {
        HANDLE file = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 3;
        ::CloseHandle(file);
        return 0;
    }
    if (mode == L"envfile" && argc == 3) {
        HANDLE file = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 3;
        std::string out;
        wchar_t* block = ::GetEnvironmentStringsW();
        for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) (out += utf8(p)) += '\0';
        ::FreeEnvironmentStringsW(block);
        DWORD written = 0;
        const bool whole = ::WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) &&
                           written == out.size();
        ::CloseHandle(file);
        return whole ? 0 : 4;
    }
    if (mode == L"write" && argc == 3) {
        HANDLE file = ::CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 3;
        ::CloseHandle(file);
        return 0;
    }
    write(STD_ERROR_HANDLE, "echo_args: unknown command\n");
    return 2;
}
