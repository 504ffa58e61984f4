/*
 * Lists firewall rules and changes firewall settings through COM, with all COM work done on one
 * background thread that owns the interface pointers. A caller's operation is wrapped in a
 * function and queued under the mutex, and the caller blocks until that thread has run it, so
 * results can be written straight into the caller's local variables. open() has to succeed first;
 * until then operations report that the policy is not open. The thread ends after a spell without
 * work, and the next operation starts it again with fresh COM objects.
 */
#include "platform/win32/win32_firewall_com.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <netfw.h>
// clang-format on

#include <cstdio>
#include <future>
#include <memory>
#include <utility>

#include "platform/win32/com_ptr.h"
#include "platform/win32/win32_text.h"

namespace varto {
namespace {

const char* const NOT_OPEN = "the firewall policy is not open";

// Owns one BSTR, which must be released with SysFreeString. It cannot be copied, because two
// owners would free the same string.
class Bstr {
public:
    explicit Bstr(const std::string& text) {
        const std::wstring wide = win32::wide(text);
        // The length is passed explicitly, so the text needs no terminator. If the allocation
        // fails value_ is null, which apply() checks for.
        value_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    }
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }
    BSTR get() const { return value_; }
    // For out parameters: the callee overwrites the pointer without freeing it, so the old string
    // goes first. The null keeps the destructor from freeing it again if the callee writes
    // nothing.
    BSTR* put() {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    std::string text() const { return value_ ? win32::narrow(std::wstring_view(value_, SysStringLen(value_))) : ""; }

private:
    BSTR value_ = nullptr;
};

// Owns a VARIANT together with whatever is stored in it: VariantClear frees a string or releases
// an interface pointer. It needs an initialised VARIANT, hence VariantInit in the constructor.
class Variant {
public:
    Variant() { VariantInit(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&value_); }
    VARIANT* get() { return &value_; }

private:
    VARIANT value_;
};

// "Access is denied. (0x80070005)": the system's text for the code, then the code.
std::string hresult_text(HRESULT hr) {
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in message, which
    // is why a pointer to the pointer is passed and LocalFree is needed below. IGNORE_INSERTS
    // leaves placeholders such as %1 alone, as there are no arguments to fill them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::string text = "COM error";
    // A code the system has no text for keeps "COM error". System messages end in a line break,
    // which is trimmed so that the code can follow on the same line.
    if (length > 0 && message) {
        text = win32::narrow(std::wstring_view(message, length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    }
    if (message) LocalFree(message);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return text + " (" + code + ")";
}

// Any success code counts as success, S_FALSE included. A failure reads like "Remove: Access is
// denied. (0x80070005)", with `what` naming the step that failed.
PolicyResult result_of(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return PolicyResult::success();
    return PolicyResult::failure(std::string(what) + ": " + hresult_text(hr));
}

const char* property_name(RuleProperty property) {
    switch (property) {
        case RuleProperty::Name: return "Name";
        case RuleProperty::Description: return "Description";
        case RuleProperty::ApplicationName: return "ApplicationName";
        case RuleProperty::Action: return "Action";
        case RuleProperty::Direction: return "Direction";
        case RuleProperty::Enabled: return "Enabled";
        case RuleProperty::Profiles: return "Profiles";
        case RuleProperty::Protocol: return "Protocol";
        case RuleProperty::RemotePorts: return "RemotePorts";
    }
    return "property";
}

// Puts one setting on a rule object. The three pointers below are null unless the variant holds
// that type, so at most one of them is set.
PolicyResult apply(INetFwRule* rule, const RuleSetting& setting) {
    const char* what = property_name(setting.property);
    const auto* text = std::get_if<std::string>(&setting.value);
    const auto* number = std::get_if<long>(&setting.value);
    const auto* flag = std::get_if<bool>(&setting.value);
    // Stays in place when the value's type does not fit the property: a string given for Action
    // leaves `number` null, no setter is called, and the caller gets an "Action: ..." failure.
    HRESULT hr = E_INVALIDARG;
    switch (setting.property) {
        case RuleProperty::Name:
        case RuleProperty::Description:
        case RuleProperty::ApplicationName:
        case RuleProperty::RemotePorts: {
            if (!text) break;
            const Bstr value(*text);
            // Null counts as a failed allocation only for non-empty text.
            if (!value.get() && !text->empty()) return PolicyResult::failure(std::string(what) + ": out of memory");
            if (setting.property == RuleProperty::Name) hr = rule->put_Name(value.get());
            if (setting.property == RuleProperty::Description) hr = rule->put_Description(value.get());
            if (setting.property == RuleProperty::ApplicationName) hr = rule->put_ApplicationName(value.get());
            if (setting.property == RuleProperty::RemotePorts) hr = rule->put_RemotePorts(value.get());
            break;
        }
        case RuleProperty::Action:
            if (number) hr = rule->put_Action(static_cast<NET_FW_ACTION>(*number));
            break;
        case RuleProperty::Direction:
            if (number) hr = rule->put_Direction(static_cast<NET_FW_RULE_DIRECTION>(*number));
            break;
        case RuleProperty::Profiles:
            if (number) hr = rule->put_Profiles(*number);
            break;
        case RuleProperty::Protocol:
            if (number) hr = rule->put_Protocol(*number);
            break;
        case RuleProperty::Enabled:
            // VARIANT_TRUE is -1, not 1, so the bool is translated and not cast.
            if (flag) hr = rule->put_Enabled(*flag ? VARIANT_TRUE : VARIANT_FALSE);
            break;
    }
    return result_of(hr, what);
}

// Looks the class up by its registered name. The returned CLSID is usable only if hr reports
// success.
CLSID class_of(const wchar_t* prog_id, HRESULT& hr) {
    CLSID clsid{};
    hr = CLSIDFromProgID(prog_id, &clsid);
    return clsid;
}

}  // namespace

// Used only on the COM thread. Members are destroyed in reverse order, so the rules are released
// before the policy.
struct Win32FirewallPolicy::ComObjects {
    ComPtr<INetFwPolicy2> policy;
    ComPtr<INetFwRules> rules;
};

// The flag is set under the lock so that the COM thread cannot miss it between testing its
// condition and going to sleep. Work already queued is still run before the join returns.
Win32FirewallPolicy::~Win32FirewallPolicy() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The first answer is kept: after a failed start, later calls return false without trying again.
bool Win32FirewallPolicy::open() {
    std::lock_guard lock(mutex_);
    if (!opened_) opened_ = start_com_thread_locked();
    return *opened_;
}

bool Win32FirewallPolicy::com_thread_running() {
    std::lock_guard lock(mutex_);
    return running_;
}

// The caller must hold mutex_. Returns once the new thread has reported whether its COM objects
// could be created.
bool Win32FirewallPolicy::start_com_thread_locked() {
    // One that ended for want of work has let go of the lock for good; it only has its
    // objects and COM left to release.
    if (thread_.joinable()) thread_.join();
    // The promise is owned by the thread's side, so that no caller can destroy it while
    // the COM thread is still inside set_value.
    std::promise<bool> ready;
    std::future<bool> answer = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable {
        // The objects live on this thread's stack for the thread's whole life.
        const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A failed CoInitializeEx must not be paired with CoUninitialize, so this path leaves the
        // thread at once.
        if (FAILED(init)) {
            ready.set_value(false);
            return;
        }
        {
            // The enclosing block ends before CoUninitialize, so the interface pointers are
            // released while COM is still up.
            ComObjects objects;
            HRESULT hr = S_OK;
            const CLSID clsid = class_of(L"HNetCfg.FwPolicy2", hr);
            if (SUCCEEDED(hr)) {
                hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                      objects.policy.put_void());
            }
            if (SUCCEEDED(hr)) hr = objects.policy->get_Rules(objects.rules.put());
            const bool ok = SUCCEEDED(hr) && objects.policy && objects.rules;
            if (!ok) {
                objects.rules.reset();
                objects.policy.reset();
            }
            ready.set_value(ok);
            if (ok) {
                // Blocks until the starting caller, which holds the mutex while it waits for the
                // answer, lets go of it.
                std::unique_lock queue_lock(mutex_);
                while (true) {
                    wake_.wait_for(queue_lock, idle_end_, [this] { return stopping_ || !queue_.empty(); });
                    // Testing the queue and not stopping_ means queued work is finished first, so
                    // no caller is left waiting. running_ is cleared under the same lock that
                    // guards the queue: a caller either gets its work in before this test or sees
                    // false and starts a new thread.
                    if (queue_.empty()) {  // stopping, or no work for a while
                        running_ = false;
                        break;
                    }
                    auto work = std::move(queue_.front());
                    queue_.pop_front();
                    // Released while the work runs, so that other callers can queue theirs
                    // meanwhile.
                    queue_lock.unlock();
                    work(objects);
                    queue_lock.lock();
                }
            }
        }
        CoUninitialize();
    });
    // The thread signals before it takes the lock, so waiting here under it is safe.
    running_ = answer.get();
    if (!running_) thread_.join();
    return running_;
}

// Returns false, without running the work, if open() has not succeeded, the object is stopping or
// the thread cannot be restarted. Work must not call this itself: it would wait for the very
// thread it is running on.
bool Win32FirewallPolicy::run_on_com_thread(const std::function<void(ComObjects&)>& work) {
    // Shared with the queued function, because the caller can wake and return while the COM thread
    // is still inside set_value.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard lock(mutex_);
        if (!opened_.value_or(false) || stopping_) return false;
        if (!running_ && !start_com_thread_locked()) return false;
        // work is captured by reference, which holds because this function does not return before
        // the work has run.
        queue_.push_back([&work, done](ComObjects& objects) {
            work(objects);
            done->set_value();
        });
    }
    wake_.notify_one();
    finished.wait();
    return true;
}

PolicyResult Win32FirewallPolicy::set_default_inbound_action(long profile_type, long action) {
    // Stays the answer if the work is never run.
    PolicyResult result = PolicyResult::failure(NOT_OPEN);
    run_on_com_thread([&](ComObjects& com) {
        result = result_of(com.policy->put_DefaultInboundAction(static_cast<NET_FW_PROFILE_TYPE2>(profile_type),
                                                                static_cast<NET_FW_ACTION>(action)),
                           "DefaultInboundAction");
    });
    return result;
}

PolicyResult Win32FirewallPolicy::set_default_outbound_action(long profile_type, long action) {
    PolicyResult result = PolicyResult::failure(NOT_OPEN);
    run_on_com_thread([&](ComObjects& com) {
        result = result_of(com.policy->put_DefaultOutboundAction(static_cast<NET_FW_PROFILE_TYPE2>(profile_type),
                                                                 static_cast<NET_FW_ACTION>(action)),
                           "DefaultOutboundAction");
    });
    return result;
}

// Fills a new rule in the order of the settings and adds it last, so a setting that fails leaves
// the policy unchanged.
PolicyResult Win32FirewallPolicy::add_rule(const std::vector<RuleSetting>& settings) {
    PolicyResult result = PolicyResult::failure(NOT_OPEN);
    run_on_com_thread([&](ComObjects& com) {
        ComPtr<INetFwRule> rule;
        HRESULT hr = S_OK;
        const CLSID clsid = class_of(L"HNetCfg.FWRule", hr);
        if (SUCCEEDED(hr)) {
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule), rule.put_void());
        }
        if (FAILED(hr)) {
            result = result_of(hr, "HNetCfg.FWRule");
            return;
        }
        for (const RuleSetting& setting : settings) {
            result = apply(rule.get(), setting);
            if (!result.ok) return;
        }
        result = result_of(com.rules->Add(rule.get()), "Add");
    });
    return result;
}

PolicyResult Win32FirewallPolicy::remove_rule(const std::string& name) {
    PolicyResult result = PolicyResult::failure(NOT_OPEN);
    run_on_com_thread([&](ComObjects& com) {
        const Bstr value(name);
        result = result_of(com.rules->Remove(value.get()), "Remove");
    });
    return result;
}

// Names read before an error stay in the result, so names and error can both be filled.
RuleNames Win32FirewallPolicy::rule_names() {
    RuleNames out;
    const bool ran = run_on_com_thread([&](ComObjects& com) {
        ComPtr<IUnknown> unknown;
        HRESULT hr = com.rules->get__NewEnum(unknown.put());
        ComPtr<IEnumVARIANT> items;
        if (SUCCEEDED(hr)) hr = unknown ? unknown->QueryInterface(IID_IEnumVARIANT, items.put_void()) : E_POINTER;
        if (FAILED(hr)) {
            out.error = "_NewEnum: " + hresult_text(hr);
            return;
        }
        while (true) {
            // A fresh one each pass: Next overwrites its output without clearing it, so the
            // previous element has to be released first.
            Variant item;
            ULONG fetched = 0;
            hr = items->Next(1, item.get(), &fetched);
            if (FAILED(hr)) {
                out.error = "Next: " + hresult_text(hr);
                return;
            }
            if (hr != S_OK || fetched == 0) return;  // S_FALSE: the end
            VARIANT* v = item.get();
            if (V_VT(v) != VT_DISPATCH && V_VT(v) != VT_UNKNOWN) continue;
            // Borrowed from item, which releases it. The QueryInterface below gives rule a
            // reference of its own.
            IUnknown* object = V_VT(v) == VT_DISPATCH ? V_DISPATCH(v) : V_UNKNOWN(v);
            ComPtr<INetFwRule> rule;
            if (!object || FAILED(object->QueryInterface(__uuidof(INetFwRule), rule.put_void()))) continue;
            Bstr name;
            if (FAILED(rule->get_Name(name.put()))) continue;  // a rule whose name cannot be read is skipped
            out.names.push_back(name.text());
        }
    });
    if (!ran) out.error = NOT_OPEN;
    return out;
}

}  // namespace varto
