#include "core/config/undo_journal.h"

#include <utility>

#include "core/config/config_json.h"
#include "platform/diagnostics.h"
#include "platform/files.h"

namespace varto {

UndoJournal::UndoJournal(ConfigManager& config)
    : config_(config),
      file_(path_to_utf8(config.config_dir_path() / UNDO_FILE_NAME)),
      temp_file_(path_to_utf8(config.config_dir_path() / UNDO_TEMP_FILE_NAME)) {}

std::vector<UndoStep> UndoJournal::read() const {
    std::vector<UndoStep> steps;
    if (!files::exists(file_)) return steps;
    const files::BoundedRead read = files::read_unlinked(file_, UNDO_FILE_SIZE_LIMIT);
    if (!read.bytes) {
        diagnostics::print_line("[WARN] The undo history could not be read; it starts anew.");
        return steps;
    }
    try {
        const ConfigMap top = config_json::parse(*read.bytes);
        const ConfigMap& payload = top.at("payload");
        if (!payload.is_array() || top.at("signature") != config_._compute_hmac(config_json::canonical_text(payload))) {
            diagnostics::print_line("[WARN] The undo history was changed outside the program; it starts anew.");
            return steps;
        }
        for (const ConfigMap& step : payload) {
            if (!step.is_object() || !step.contains("label") || !step["label"].is_string() || !step.contains("kept") ||
                !step["kept"].is_object())
                continue;
            steps.push_back({step["label"].get<std::string>(), step["kept"]});
        }
    } catch (const std::exception& failure) {
        diagnostics::print_line(std::string("[WARN] The undo history could not be read; it starts anew: ") +
                                failure.what());
        steps.clear();
    }
    return steps;
}

bool UndoJournal::write(const std::vector<UndoStep>& steps) const {
    ConfigMap payload = ConfigMap::array();
    for (const UndoStep& step : steps) payload.push_back({{"label", step.label}, {"kept", step.kept}});
    try {
        const std::string text =
            config_json::sealed_file_text(payload, config_._compute_hmac(config_json::canonical_text(payload)));
        if (const auto error = files::atomic_replace(file_, temp_file_, text)) {
            diagnostics::print_line("[WARN] The undo history could not be written: " + *error);
            return false;
        }
    } catch (const std::exception& failure) {
        diagnostics::print_line(std::string("[WARN] The undo history could not be written: ") + failure.what());
        return false;
    }
    return true;
}

bool UndoJournal::keep(std::string_view label, const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    UndoStep step{std::string(label), ConfigMap::object()};
    config_.with_data([&](const ConfigMap& data) {
        for (const std::string& key : keys) {
            const auto found = data.find(key);
            step.kept[key] = found == data.end() ? ConfigMap() : *found;
        }
    });
    std::vector<UndoStep> steps = read();
    steps.push_back(std::move(step));
    if (steps.size() > UNDO_DEPTH) steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(UNDO_DEPTH));
    return write(steps);
}

std::optional<std::string> UndoJournal::last_label() const {
    std::lock_guard lock(mutex_);
    const std::vector<UndoStep> steps = read();
    if (steps.empty()) return std::nullopt;
    return steps.back().label;
}

std::optional<UndoStep> UndoJournal::restore_last() {
    std::lock_guard lock(mutex_);
    std::vector<UndoStep> steps = read();
    if (steps.empty()) return std::nullopt;
    UndoStep step = std::move(steps.back());
    steps.pop_back();
    config_.modify([&](ConfigMap& data) {
        for (auto it = step.kept.begin(); it != step.kept.end(); ++it) {
            if (it.value().is_null()) data.erase(it.key());
            else data[it.key()] = it.value();
        }
    });
    write(steps);
    return step;
}

}  // namespace varto
