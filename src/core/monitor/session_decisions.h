// Answers given for this run only ("Remember this answer" unticked): the program is
// allowed or blocked while it runs, nothing is stored, and the answer ends with the
// last process of its path. The window thread adds answers, the poll thread reads them
// and ends those whose program no longer runs; a lock guards the map.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varto {

class SessionDecisions {
public:
    // Replaces an earlier answer of this run for the same path (letter case ignored).
    void remember(const std::string& path, bool allow);
    // A decision stored for the path (or its rule deleted) takes the place of this run's.
    void forget(const std::string& path);
    // This run's answer for the path, letter case ignored.
    std::optional<bool> decision(const std::string& path) const;
    bool empty() const;

    // Ends every answer whose path is not among `running_paths` (letter case ignored)
    // and returns their paths as answered, for their rules to be removed.
    std::vector<std::string> end_those_not_running(const std::vector<std::string>& running_paths);

private:
    struct Answer {
        std::string path;  // as answered
        bool allow = false;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;  // by lower-cased path
};

}  // namespace varto
