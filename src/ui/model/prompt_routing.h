// How a prompt request from the monitor reaches a prompt: the request's own thread
// only hands it to the window thread, where it goes to the prompt kind of its mode
// with that mode's decision handler, unless the mode in force no longer prompts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/monitor/connection_record.h"
#include "ui/model/connection_prompts.h"
#include "ui/model/decision_handlers.h"

namespace varto::ui {

enum class DecisionHandler { Windows, Strict, User };

struct PromptRoute {
    PromptStyle style;
    DecisionHandler handler;
    bool operator==(const PromptRoute&) const = default;
};

// The request thread's test: false for a record whose prompt kind is not one of the
// three prompting modes. A record without a kind is decided on the window thread.
bool prompt_request_wanted(const ConnectionRecord& record);

// The window thread's choice: the record's prompt kind (else `current_mode`) picks
// the prompt and the handler; nothing when the mode in force never prompts (the user
// may have switched since the monitor asked) or the kind is not a prompting mode.
std::optional<PromptRoute> route_prompt(const ConnectionRecord& record, std::string_view current_mode);

// The request thread's part of a prompt request: hands `conn_info` to `route` on the
// window thread through `post`, unless its kind never prompts. It uses nothing but
// what it is given, so a request that outlives the window reaches nothing of it.
void forward_prompt_request(const ConnectionRecord& conn_info,
                            const std::function<bool(std::function<void()> task)>& post,
                            std::function<void(const ConnectionRecord&)> route);

class PromptRouter {
public:
    struct Parts {
        PromptQueue& popup;
        PromptQueue& alert;
        DecisionHandlers& handlers;
        std::function<std::string()> current_mode;
        // post_to_ui: runs a task on the window thread; false when it could not.
        std::function<bool(std::function<void()> task)> post;
    };
    explicit PromptRouter(Parts parts);

    // On the request's own thread: hands the request to the window thread and returns.
    void _prompt_strict_connection(const ConnectionRecord& conn_info);
    // On the window thread: the routing step.
    void route(const ConnectionRecord& conn_info);

private:
    Parts parts_;
};

}  // namespace varto::ui
