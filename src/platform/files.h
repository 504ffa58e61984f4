// Whole-file reads and the one safe way to replace a file.
#pragma once

#include <optional>
#include <string>

namespace varto::files {

// Paths are UTF-8 text in the platform's own form.
std::optional<std::string> read_all(const std::string& path);

// Writes `bytes` to `temp_path` (beside the target), flushes it to disk and moves it
// over `path` in one replacing rename. On failure the target is untouched, the
// temporary file is removed, and the error text is returned.
std::optional<std::string> atomic_replace(const std::string& path, const std::string& temp_path,
                                          const std::string& bytes);

}  // namespace varto::files
