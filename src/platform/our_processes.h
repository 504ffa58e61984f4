// Processes of ours, told apart from everything else by what only a handle shows: the
// image they run, read through the handle that is kept from then on. A mutex or window
// class of our names proves nothing, since any program of the user can make one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace varto {

struct OurProcessQuery {
    // Full paths of the images that count as ours (letter case ignored).
    std::vector<std::string> images;
    // This process itself, which never counts.
    std::uint32_t except_pid = 0;
    // Only processes that run elevated count: one the user started without elevation
    // from our folder is the user's, whatever its image.
    bool elevated_only = false;
};

// Every running process that answers the query, each held by its handle.
std::vector<std::unique_ptr<ProcessHandle>> hold_our_processes(ProcessTable& table, const OurProcessQuery& query);

// Whether the held `process` runs `image` (letter case ignored), read through its handle.
bool runs_image(ProcessHandle& process, const std::string& image);

}  // namespace varto
