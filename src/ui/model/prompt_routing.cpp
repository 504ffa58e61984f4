/*
 * Decides whether a connection needs a prompt, which window style shows it and which handler
 * receives the answer. A request is filtered first, then posted as a task; when that task runs,
 * route reads the current mode, picks a route and hands the record with its answer callback to the
 * popup or alert queue.
 */
#include "ui/model/prompt_routing.h"

#include <utility>

namespace varto::ui {
namespace {

std::optional<DecisionHandler> handler_for(std::string_view prompt_mode) {
    if (prompt_mode == "user") return DecisionHandler::User;
    if (prompt_mode == "windows") return DecisionHandler::Windows;
    if (prompt_mode == "strict") return DecisionHandler::Strict;
    return std::nullopt;
}

}  // namespace

bool prompt_request_wanted(const ConnectionRecord& record) {
    // A record without its own mode passes, because the current mode that decides for it is read
    // only in route. A named mode without a handler is dropped here.
    return !record.prompt_mode || handler_for(*record.prompt_mode).has_value();
}

std::optional<PromptRoute> route_prompt(const ConnectionRecord& record, std::string_view current_mode) {
    // Tested before the record's own mode, so a record asking for "strict" gets no prompt either
    // once the current mode is "preset".
    if (current_mode == "preset" || current_mode == "sandbox" || current_mode == "allow_all") return std::nullopt;
    // The record's mode wins over the current one: "strict" in the record under "user" gives the
    // classic alert and the strict handler.
    const auto handler = handler_for(record.prompt_mode ? std::string_view(*record.prompt_mode) : current_mode);
    if (!handler) return std::nullopt;
    return PromptRoute{*handler == DecisionHandler::User ? PromptStyle::UserPopup : PromptStyle::ClassicAlert, *handler};
}

PromptRouter::PromptRouter(Parts parts) : parts_(std::move(parts)) {}

void forward_prompt_request(const ConnectionRecord& conn_info,
                            const std::function<bool(std::function<void()> task)>& post,
                            std::function<void(const ConnectionRecord&)> route) {
    if (!prompt_request_wanted(conn_info) || !post || !route) return;
    // The record is copied into the task, since the caller's reference may be gone when it runs.
    post([route = std::move(route), record = conn_info] { route(record); });
}

void PromptRouter::_prompt_strict_connection(const ConnectionRecord& conn_info) {
    forward_prompt_request(conn_info, parts_.post, [this](const ConnectionRecord& record) { route(record); });
}

void PromptRouter::route(const ConnectionRecord& conn_info) {
    const std::string mode = parts_.current_mode ? parts_.current_mode() : std::string();
    const auto chosen = route_prompt(conn_info, mode);
    if (!chosen) return;
    // The callbacks capture this reference, not the router, so the handlers must live until the
    // prompt is answered.
    DecisionHandlers& handlers = parts_.handlers;
    DecisionCallback callback;
    switch (chosen->handler) {
        case DecisionHandler::Windows:
            callback = [&handlers](const std::string& path, bool allow, AnswerKeeping keeping) {
                handlers._handle_windows_mode_decision(path, allow, keeping);
            };
            break;
        case DecisionHandler::Strict:
            callback = [&handlers](const std::string& path, bool allow, AnswerKeeping keeping) {
                handlers._handle_strict_decision(path, allow, keeping);
            };
            break;
        case DecisionHandler::User:
            callback = [&handlers](const std::string& path, bool allow, AnswerKeeping keeping) {
                handlers._handle_user_mode_decision(path, allow, keeping);
            };
            break;
    }
    PromptQueue& queue = chosen->style == PromptStyle::UserPopup ? parts_.popup : parts_.alert;
    queue.enqueue_or_show(conn_info, std::move(callback));
}

}  // namespace varto::ui
