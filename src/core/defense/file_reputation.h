// What the program knows about an executable file: its SHA-256, its Authenticode
// signer, whether it is new and where it lies, and on request Windows Defender's view.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/defense/clock.h"
#include "platform/file_signature.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"

namespace varto {

inline constexpr std::string_view PUBLISHER_UNKNOWN = "Unknown";
inline constexpr std::string_view PUBLISHER_UNSIGNED = "Unsigned / Unknown";
inline constexpr std::string_view PUBLISHER_READ_ERROR = "Error reading metadata";

// The file metadata record, in one of three shapes:
//   missing (empty path or no file): exists false, no path, no times, publisher "Unknown";
//   full: every field;
//   reading failed: exists true, path, no times, empty sha256, "Error reading metadata".
struct FileMetadata {
    bool exists = false;
    std::optional<std::string> path;
    std::string sha256;  // 64 lower-case hex digits; empty when hashing failed
    std::string publisher{PUBLISHER_UNKNOWN};
    bool signature_valid = false;
    bool is_recent = false;        // created or changed less than 24 hours ago
    bool suspicious_path = false;  // in a temporary, public, recycle-bin or downloads folder
    std::optional<double> created_time;   // seconds since 1970; full record only
    std::optional<double> modified_time;  // seconds since 1970; full record only

    bool operator==(const FileMetadata&) const = default;
};

struct AuthenticodeResult {
    std::string publisher;
    bool valid = false;

    bool operator==(const AuthenticodeResult&) const = default;
};

// One of four shapes: file missing / scanner missing (scanned false, message), scan ran
// (scanned true, returncode, output), scan failed or timed out (scanned false, message).
struct DefenderScanResult {
    bool scanned = false;
    bool threat_found = false;
    std::optional<int> returncode;
    std::optional<std::string> output;
    std::optional<std::string> message;

    bool operator==(const DefenderScanResult&) const = default;
};

// The file system as the engine uses it, so that tests can give files any times.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual bool exists(const std::string& path) = 0;
    virtual std::optional<files::FileTimes> times(const std::string& path) = 0;
    virtual bool read_chunks(const std::string& path, std::size_t chunk_size,
                             const std::function<void(std::string_view)>& sink) = 0;
    virtual FileSignature signature(const std::string& path) = 0;
};

class NativeFileSource final : public FileSource {
public:
    bool exists(const std::string& path) override { return files::exists(path); }
    std::optional<files::FileTimes> times(const std::string& path) override { return files::file_times(path); }
    bool read_chunks(const std::string& path, std::size_t chunk_size,
                     const std::function<void(std::string_view)>& sink) override {
        return files::read_chunks(path, chunk_size, sink);
    }
    FileSignature signature(const std::string& path) override { return check_file_signature(path); }
};

// The engine keeps no state of its own beyond the facilities it was given: the
// metadata cache and its lock are class-wide, shared by every engine in the process,
// so that the monitor, the inspection view and the updater pay for a file once.
class FileReputationEngine {
public:
    static constexpr std::size_t _CACHE_MAX_SIZE = 512;
    static constexpr std::size_t HASH_CHUNK_SIZE = 65536;
    static constexpr double RECENT_SECONDS = 86400.0;
    static constexpr std::chrono::milliseconds SCAN_TIME_LIMIT{15000};

    FileReputationEngine(ProcessRunner& processes, SystemInfo& system, FileSource& files, Clock& clock);

    // 64 lower-case hex digits, or empty for an empty path, a missing file or a read failure.
    std::string get_sha256(const std::string& file_path);
    // Cached per path and modification time; never checks a signature for an empty or
    // missing path. Safe to call from several threads.
    FileMetadata get_file_metadata(const std::string& file_path);
    // Always examines the file as it is now (no cache).
    AuthenticodeResult _check_authenticode(const std::string& file_path);
    DefenderScanResult scan_file_with_defender(const std::string& file_path);

    const std::string& scanner_path() const { return scanner_path_; }

private:
    struct CacheEntry {
        std::int64_t modified_ns = 0;
        FileMetadata record;
        std::list<std::string>::iterator order;
    };
    // Entries by exact path, and the paths in the order they were first inserted.
    struct Cache {
        std::unordered_map<std::string, CacheEntry> entries;
        std::list<std::string> insertion_order;
    };
    static std::mutex _cache_lock;
    static Cache _cache;

    ProcessRunner& processes_;
    FileSource& files_;
    Clock& clock_;
    std::string scanner_path_;
};

}  // namespace varto
