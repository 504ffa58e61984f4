// The two connection prompt windows and the desk that owns both prompt kinds, the
// decision handlers and the routing of the monitor's prompt requests. The windows
// only draw a PromptPage and hand their buttons to their kind's queue (ui/model).
//
// Window thread only, except `_prompt_strict_connection`, which any thread may call.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config_manager.h"
#include "ui/model/connection_prompts.h"
#include "ui/model/decision_handlers.h"
#include "ui/model/prompt_routing.h"
#include "ui/win32/kit/controls.h"
#include "ui/win32/kit/fonts.h"
#include "ui/win32/kit/widget.h"

namespace varto::ui {

// One prompt window: tool-window style, always on top, not resizable, a top-level
// window of its own (placed by the main window, not owned by it). Its buttons and its
// title-bar close report a PromptAction, with the state of its remember box.
using PromptActionHandler = std::function<void(PromptAction, AnswerKeeping)>;

class PromptWindow : public Widget, public PromptSurface {
public:
    PromptWindow(PromptStyle style, FontCache& fonts, PromptActionHandler on_action);
    // Creates the window with its first page, at its kind's place (the alert over
    // `owner`, the main window), and shows it. False when it could not be created.
    bool open(HWND owner, const PromptPage& first);

    bool exists() const override { return alive(); }
    void present(const PromptPage& page) override;
    void destroy() override { Widget::destroy(); }

    // Unticked, an Allow or Block holds only while the program runs.
    AnswerKeeping keeping() const {
        return remember_.alive() && !remember_.checked() ? AnswerKeeping::ThisRunOnly : AnswerKeeping::Remember;
    }

protected:
    std::optional<LRESULT> on_message(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    int px(int pixels) const;
    void build();
    POINT position(HWND owner) const;

    PromptStyle style_;
    const PromptLook& look_;
    FontCache& fonts_;
    PromptActionHandler on_action_;
    void report(PromptAction action) { on_action_(action, keeping()); }
    Brush background_;

    Panel header_;
    Label title_;
    FlatButton header_close_;
    Panel body_;
    Label headline_;
    std::vector<std::unique_ptr<Label>> row_labels_;
    Label application_;
    Label destination_;
    Label location_;
    Label signer_;
    CheckBox remember_;
    std::vector<std::unique_ptr<FlatButton>> buttons_;
};

// The popup at the bottom-right of the screen, for `user` mode.
class UserModeBottomRightPopup : public PromptWindow {
public:
    UserModeBottomRightPopup(FontCache& fonts, PromptActionHandler on_action)
        : PromptWindow(PromptStyle::UserPopup, fonts, std::move(on_action)) {}
};

// The alert centred over the main window, for `strict` and `windows` mode.
class ClassicTarvexPrompt : public PromptWindow {
public:
    ClassicTarvexPrompt(FontCache& fonts, PromptActionHandler on_action)
        : PromptWindow(PromptStyle::ClassicAlert, fonts, std::move(on_action)) {}
};

class ConnectionPrompts {
public:
    struct Wiring {
        HWND owner = nullptr;  // the main window
        FontCache& fonts;
        ConfigManager& config;
        // Core hooks of the handlers; its checklist and rules-table hooks are replaced
        // by this desk's seams below.
        DecisionHooks hooks;
        std::function<std::string()> current_mode;
    };
    explicit ConnectionPrompts(Wiring wiring);
    ~ConnectionPrompts();
    ConnectionPrompts(const ConnectionPrompts&) = delete;
    ConnectionPrompts& operator=(const ConnectionPrompts&) = delete;

    // The routing step of a prompt request, on the window thread.
    void route(const ConnectionRecord& conn_info) { router_.route(conn_info); }
    // Both kinds: queued requests dropped unanswered, every window closed.
    void close_all();

    PromptQueue& popup() { return popup_; }
    PromptQueue& alert() { return alert_; }
    DecisionHandlers& handlers() { return handlers_; }

    // Seams the programs checklist and the rules table fill once they exist.
    void set_checklist_tick(std::function<void(const std::string& path, bool allow)> tick) {
        checklist_tick_ = std::move(tick);
    }
    void set_rules_table_redraw(std::function<void()> redraw) { rules_table_redraw_ = std::move(redraw); }

private:
    std::unique_ptr<PromptSurface> open_window(PromptQueue& queue, PromptStyle style, const PromptPage& first);
    DecisionHooks handler_hooks(DecisionHooks core);

    HWND owner_;
    FontCache& fonts_;
    std::function<void(const std::string&, bool)> checklist_tick_;
    std::function<void()> rules_table_redraw_;
    PromptQueue popup_;
    PromptQueue alert_;
    DecisionHandlers handlers_;
    PromptRouter router_;
};

}  // namespace varto::ui
