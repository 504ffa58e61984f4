// Folders for the native tests' and benchmarks' files, named after this process too,
// so that two runs on one machine (a benchmark or soak beside the tests) never delete
// each other's files.
#pragma once

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace varto::testing {

inline std::filesystem::path own_temp_folder(const std::string& name) {
#ifdef _WIN32
    const long pid = _getpid();
#else
    const long pid = ::getpid();
#endif
    return std::filesystem::temp_directory_path() / (name + "_" + std::to_string(pid));
}

}  // namespace varto::testing
