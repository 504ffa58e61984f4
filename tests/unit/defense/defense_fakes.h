// Fakes for the threat analysis and file reputation tests: a clock the test sets, a
// file system held in memory, and command lines by process id.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/defense/clock.h"
#include "core/defense/file_reputation.h"
#include "core/defense/process_command_lines.h"

namespace varto::testing {

class FakeClock : public Clock {
public:
    double now() override { return time.load(); }
    std::string local_timestamp() override {
        std::lock_guard lock(mutex_);
        return stamp;
    }
    void set_stamp(std::string text) {
        std::lock_guard lock(mutex_);
        stamp = std::move(text);
    }

    std::atomic<double> time{1'700'000'000.0};

private:
    std::mutex mutex_;
    std::string stamp = "2024-03-05 14:07:09";
};

inline constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

class FakeFileSource : public FileSource {
public:
    struct File {
        std::string bytes;
        std::optional<files::FileTimes> times;  // nullopt: the times cannot be read
        bool readable = true;
    };

    // A file created and last changed `age_seconds` before `now`.
    void add(const std::string& path, std::string bytes, double now, double age_seconds) {
        const auto at = static_cast<std::int64_t>((now - age_seconds) * NS_PER_SECOND);
        set(path, File{std::move(bytes), files::FileTimes{at, at}, true});
    }
    void set(const std::string& path, File file) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(file);
    }
    void touch(const std::string& path, std::int64_t modified_ns) {
        std::lock_guard lock(mutex_);
        files_.at(path).times->modified_ns = modified_ns;
    }

    bool exists(const std::string& path) override {
        std::lock_guard lock(mutex_);
        return files_.count(path) != 0;
    }
    std::optional<files::FileTimes> times(const std::string& path) override {
        std::lock_guard lock(mutex_);
        ++times_reads;
        const auto found = files_.find(path);
        if (found == files_.end()) return std::nullopt;
        return found->second.times;
    }
    bool read_chunks(const std::string& path, std::size_t chunk_size,
                     const std::function<void(std::string_view)>& sink) override {
        File file;
        {
            std::lock_guard lock(mutex_);
            const auto found = files_.find(path);
            if (found == files_.end() || !found->second.readable) return false;
            file = found->second;
            chunk_sizes.push_back(chunk_size);
        }
        for (std::size_t at = 0; at < file.bytes.size(); at += chunk_size) {
            sink(std::string_view(file.bytes).substr(at, chunk_size));
        }
        return true;
    }

    // What the signature check answers for `path`; a path never given is not signed.
    void sign(const std::string& path, FileSignature signature) {
        std::lock_guard lock(mutex_);
        signatures_[path] = std::move(signature);
    }
    // Runs inside every signature check before it answers (to hold one up).
    void on_signature_check(std::function<void(const std::string&)> hook) {
        std::lock_guard lock(mutex_);
        signature_hook_ = std::move(hook);
    }
    FileSignature signature(const std::string& path) override {
        std::function<void(const std::string&)> hook;
        FileSignature answer{FileSignature::Status::NotSigned, {}};
        {
            std::lock_guard lock(mutex_);
            signature_checks.push_back(path);
            hook = signature_hook_;
            const auto found = signatures_.find(path);
            if (found != signatures_.end()) answer = found->second;
        }
        if (hook) hook(path);
        return answer;
    }

    std::vector<std::size_t> chunk_sizes;
    std::vector<std::string> signature_checks;  // the paths checked, in order
    int times_reads = 0;  // how often a file's times were read

private:
    std::mutex mutex_;
    std::map<std::string, File> files_;
    std::map<std::string, FileSignature> signatures_;
    std::function<void(const std::string&)> signature_hook_;
};

class FakeCommandLines : public ProcessCommandLines {
public:
    std::optional<std::string> command_line(std::uint32_t pid) override {
        std::lock_guard lock(mutex_);
        ++reads;
        const auto found = lines.find(pid);
        if (found == lines.end()) return std::nullopt;
        return found->second;
    }
    void set(std::uint32_t pid, std::string line) {
        std::lock_guard lock(mutex_);
        lines[pid] = std::move(line);
    }

    int reads = 0;

private:
    std::mutex mutex_;
    std::map<std::uint32_t, std::string> lines;
};

// A path no other test uses, since the metadata cache is shared by the whole process.
inline std::string unique_path(const std::string& folder, const std::string& file) {
    static std::atomic<int> counter{0};
    return folder + "\\case" + std::to_string(++counter) + "\\" + file;
}

}  // namespace varto::testing
