// Removing a folder of the user's (the data folder) from elevated code. The user's
// programs may put links anywhere in it, or swap the folder itself for one, and an
// elevated delete must never follow them out of it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace varto::files {

// Deletes the folder `path` with everything in it. The folder is opened once, without
// following a link, and (where the system allows) held so that it cannot be renamed or
// replaced while this runs; everything inside is opened relative to its own folder's
// handle, never by a path from the top, and a link met inside is deleted itself, never
// followed. A `path` that is a link, or that reaches the folder through one, deletes
// nothing. `after_open` runs once the folder is held (tests swap the folder there).
// The error text, or nothing when everything is gone; a missing folder is not an error.
std::optional<std::string> remove_folder_tree(const std::string& path, const std::function<void()>& after_open = {});

}  // namespace varto::files
