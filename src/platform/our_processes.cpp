#include "platform/our_processes.h"

#include <algorithm>

#include "platform/winpath.h"

namespace varto {

bool runs_image(ProcessHandle& process, const std::string& image) {
    const std::string path = process.image_path();
    return !path.empty() && winpath::lower(path) == winpath::lower(image);
}

std::vector<std::unique_ptr<ProcessHandle>> hold_our_processes(ProcessTable& table, const OurProcessQuery& query) {
    std::vector<std::unique_ptr<ProcessHandle>> held;
    const auto listed = table.list(ProcessFields::NameAndPath);
    if (!listed) return held;
    std::vector<std::string> names;
    for (const std::string& image : query.images) names.push_back(winpath::lower(winpath::file_name(image)));
    for (const ProcessInfo& entry : *listed) {
        if (entry.pid == query.except_pid) continue;
        // The list only narrows the search; what counts is read through the handle.
        if (std::find(names.begin(), names.end(), winpath::lower(entry.name)) == names.end()) continue;
        auto process = table.open(entry.pid);
        if (!process || process->id() == query.except_pid) continue;
        const bool ours = std::any_of(query.images.begin(), query.images.end(),
                                      [&](const std::string& image) { return runs_image(*process, image); });
        if (!ours || (query.elevated_only && !process->elevated())) continue;
        held.push_back(std::move(process));
    }
    return held;
}

}  // namespace varto
