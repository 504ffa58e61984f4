#include "core/defense/file_reputation.h"

#include <algorithm>
#include <array>
#include <exception>

#include "core/defense/defense_text.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace varto {

namespace {

// Folders where programs that arrived just now usually land; each fragment begins and
// ends with a backslash so that it matches whole folder names only.
constexpr std::array<std::string_view, 5> SUSPICIOUS_PATH_FRAGMENTS = {
    "\\temp\\", "\\appdata\\local\\temp\\", "\\users\\public\\", "\\$recycle.bin\\", "\\downloads\\"};

double seconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e9; }

FileMetadata missing_record() { return FileMetadata{}; }

FileMetadata unreadable_record(const std::string& path) {
    FileMetadata record;
    record.exists = true;
    record.path = path;
    record.publisher = std::string(PUBLISHER_READ_ERROR);
    return record;
}

bool in_suspicious_folder(const std::string& path) {
    const std::string lowered = winpath::lower(path);
    return std::any_of(SUSPICIOUS_PATH_FRAGMENTS.begin(), SUSPICIOUS_PATH_FRAGMENTS.end(),
                       [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

bool is_recent(const files::FileTimes& times, double now) {
    return now - seconds(std::min(times.created_ns, times.modified_ns)) < FileReputationEngine::RECENT_SECONDS;
}

// The scanner's words about the scan, lower-cased: a clean scan prints "found no
// threats" and echoes the file's path, and neither may count as a word about a finding
// or a failure, so both are taken out.
std::string scanner_words(const std::string& output, const std::string& file_path) {
    std::string lowered = ascii_lower(output);
    const auto erase_all = [&lowered](const std::string& text) {
        if (text.empty()) return;
        for (std::size_t at = lowered.find(text); at != std::string::npos; at = lowered.find(text, at)) {
            lowered.erase(at, text.size());
        }
    };
    erase_all(ascii_lower(file_path));
    erase_all("found no threats");
    return lowered;
}

}  // namespace

std::mutex FileReputationEngine::_cache_lock;
FileReputationEngine::Cache FileReputationEngine::_cache;

FileReputationEngine::FileReputationEngine(ProcessRunner& processes, SystemInfo& system, FileSource& files,
                                           Clock& clock)
    : processes_(processes), files_(files), clock_(clock) {
    scanner_path_ = winpath::join(winpath::join(system.program_files_dir(), "Windows Defender"), "MpCmdRun.exe");
}

std::string FileReputationEngine::get_sha256(const std::string& file_path) {
    if (file_path.empty() || !files_.exists(file_path)) return {};
    try {
        crypto::Sha256 digest;
        if (!files_.read_chunks(file_path, HASH_CHUNK_SIZE, [&](std::string_view chunk) { digest.update(chunk); })) {
            return {};
        }
        return to_hex(digest.finish());
    } catch (const std::exception&) {
        return {};
    }
}

FileMetadata FileReputationEngine::get_file_metadata(const std::string& file_path) {
    if (file_path.empty()) return missing_record();
    try {
        // One look at the file on the common path: only when its times cannot be read
        // does it matter whether it is missing or unreadable.
        const auto times = files_.times(file_path);
        if (!times) return files_.exists(file_path) ? unreadable_record(file_path) : missing_record();
        // Worked out on every call, cached or not: the flag means "less than a day
        // before this check", which a record stored yesterday no longer tells.
        const bool recent = is_recent(*times, clock_.now());
        {
            std::lock_guard lock(_cache_lock);
            const auto found = _cache.entries.find(file_path);
            if (found != _cache.entries.end() && found->second.modified_ns == times->modified_ns) {
                FileMetadata record = found->second.record;
                record.is_recent = recent;
                return record;
            }
        }

        // Hashing and the signature check run without the lock: they may take seconds.
        FileMetadata record;
        record.exists = true;
        record.path = file_path;
        record.sha256 = get_sha256(file_path);
        record.suspicious_path = in_suspicious_folder(file_path);
        const AuthenticodeResult signature = _check_authenticode(file_path);
        record.publisher = signature.publisher;
        record.signature_valid = signature.valid;
        record.is_recent = recent;
        record.created_time = seconds(times->created_ns);
        record.modified_time = seconds(times->modified_ns);

        std::lock_guard lock(_cache_lock);
        auto [entry, inserted] = _cache.entries.try_emplace(file_path);
        if (inserted) {
            _cache.insertion_order.push_back(file_path);
            entry->second.order = std::prev(_cache.insertion_order.end());
        }
        entry->second.modified_ns = times->modified_ns;
        entry->second.record = record;
        while (_cache.entries.size() > _CACHE_MAX_SIZE) {
            _cache.entries.erase(_cache.insertion_order.front());
            _cache.insertion_order.pop_front();
        }
        return record;
    } catch (const std::exception&) {
        return unreadable_record(file_path);
    }
}

AuthenticodeResult FileReputationEngine::_check_authenticode(const std::string& file_path) {
    try {
        const FileSignature signature = files_.signature(file_path);
        switch (signature.status) {
            case FileSignature::Status::Valid:
                return {signature.signer.empty() ? std::string(PUBLISHER_UNKNOWN) : signature.signer, true};
            case FileSignature::Status::Invalid:
                // A signer is named even when its signature fails, as Windows' own pages do.
                return {signature.signer.empty() ? std::string(PUBLISHER_UNSIGNED) : signature.signer, false};
            case FileSignature::Status::NotSigned:
                return {std::string(PUBLISHER_UNSIGNED), false};
            case FileSignature::Status::CheckFailed:
                break;
        }
    } catch (const std::exception&) {
    }
    return {std::string(PUBLISHER_UNKNOWN), false};
}

DefenderScanResult FileReputationEngine::scan_file_with_defender(const std::string& file_path) {
    DefenderScanResult result;
    try {
        if (file_path.empty() || !files_.exists(file_path)) {
            result.message = "File does not exist";
            return result;
        }
        if (!files_.exists(scanner_path_)) {
            result.message = "MpCmdRun.exe not found";
            return result;
        }
        RunOptions options;
        options.output = OutputMode::Capture;
        options.time_limit = SCAN_TIME_LIMIT;
        const RunResult run = processes_.run(
            scanner_path_, {"-Scan", "-ScanType", "3", "-File", file_path, "-DisableRemediation"}, options);
        if (!run.started || run.timed_out) {
            result.message = run.error_text.empty() ? std::string("MpCmdRun.exe did not run") : run.error_text;
            return result;
        }
        // The scanner's exit codes are not documented, and it also ends with 2 when the
        // scan itself failed ("CmdTool: Failed with hr = ..."): a failure is no scan, and
        // a threat counts only when the exit code and the listed detection agree.
        const std::string words = scanner_words(run.output, file_path);
        if (words.find("failed") != std::string::npos) {
            result.message = "MpCmdRun.exe failed: " + trim(run.output);
            return result;
        }
        const bool listed = words.find("threat") != std::string::npos;
        if (listed != (run.exit_code == 2)) {
            result.message = "MpCmdRun.exe gave no clear answer (exit code " + std::to_string(run.exit_code) +
                             (listed ? ", a threat listed)" : ", no threat listed)");
            return result;
        }
        result.scanned = true;
        result.threat_found = listed;
        result.returncode = run.exit_code;
        result.output = trim(run.output);
        return result;
    } catch (const std::exception& error) {
        return DefenderScanResult{false, false, std::nullopt, std::nullopt, std::string(error.what())};
    }
}

}  // namespace varto
