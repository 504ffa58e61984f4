// The desktop's folder view belongs to the shell process; its automation object
// (IShellFolderViewDual -> IShellDispatch2) runs ShellExecute inside that process, with
// the shell's unelevated token.
#include "ui/win32/shell/unelevated_open.h"

#include <windows.h>
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlobj.h>

#include "platform/diagnostics.h"
#include "ui/win32/kit/win32_text.h"
#include "platform/win32/com_ptr.h"

namespace varto::ui {
namespace {

// {4C96BE40-915C-11CF-99D3-00AA004AE837}: the service of the shell's top-level browser.
constexpr GUID TOP_LEVEL_BROWSER = {0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};

// Reads the elevation flag from this process's token. A failed query counts as elevated too, so an
// unreadable token can cost an unopened page but does not start a browser from here.
bool running_elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;  // unknown: assume the worst
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return !read || elevation.TokenIsElevated != 0;
}

// Holds COM open on the calling thread for one scope. S_FALSE (already initialized) is a success
// and still needs its CoUninitialize; a failure such as RPC_E_CHANGED_MODE must not be balanced,
// or it would undo someone else's initialization.
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

class Bstr {
public:
    explicit Bstr(const std::wstring& text) : value_(SysAllocString(text.c_str())) {}
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

bool open_through_desktop_shell(const std::wstring& url) {
    // Declared before the COM pointers so that it is destroyed after them: they must be released
    // before CoUninitialize runs.
    ComApartment apartment;
    ComPtr<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.put_void())))
        return false;
    VARIANT desktop{};
    VariantInit(&desktop);
    desktop.vt = VT_I4;
    desktop.lVal = CSIDL_DESKTOP;
    VARIANT none{};
    VariantInit(&none);
    long window = 0;
    ComPtr<IDispatch> found;
    // Compared with S_OK because S_FALSE is also a success code and would pass a FAILED test
    // without a window.
    if (windows->FindWindowSW(&desktop, &none, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, found.put()) != S_OK || !found)
        return false;
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folder_view;
    ComPtr<IDispatch> application;
    ComPtr<IShellDispatch2> shell;
    // Each step uses the pointer filled by the one before, and || stops at the first failure, so
    // no null pointer is called through.
    if (FAILED(found->QueryInterface(IID_IServiceProvider, services.put_void())) ||
        FAILED(services->QueryService(TOP_LEVEL_BROWSER, IID_IShellBrowser, browser.put_void())) ||
        FAILED(browser->QueryActiveShellView(view.put())) ||
        FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.put_void())) ||
        FAILED(background->QueryInterface(IID_IShellFolderViewDual, folder_view.put_void())) ||
        FAILED(folder_view->get_Application(application.put())) ||
        FAILED(application->QueryInterface(IID_IShellDispatch2, shell.put_void())))
        return false;
    const Bstr file(url);
    const Bstr verb(L"open");
    VARIANT empty{};
    VariantInit(&empty);
    VARIANT operation{};
    VariantInit(&operation);
    operation.vt = VT_BSTR;
    // The variant only borrows the string. Bstr frees it, so calling VariantClear here would free
    // it twice.
    operation.bstrVal = verb.get();
    VARIANT show{};
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    // The two empty variants stand for the arguments and the directory. Success means the shell
    // took the request, not that the page has loaded.
    return SUCCEEDED(shell->ShellExecute(file.get(), empty, empty, operation, show));
}

}  // namespace

bool open_page_unelevated(const std::string& url) {
    if (!running_elevated()) {
        // ShellExecuteW reports success as a value above 32; 2, for example, means file not found
        // and gives false.
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        return result > 32;
    }
    return open_through_desktop_shell(wide(url));
}

}  // namespace varto::ui
