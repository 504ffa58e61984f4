// A downloaded program that elevated code will start: written, checked and started
// through one file held open from its creation to its start, never reopened by a path
// after a check, so the bytes checked are the bytes started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varto {

// Bytes read at a position; what a signature check reads a file through.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly `count` bytes from `offset`; false when they are not all there or cannot be read.
    virtual bool read_at(std::uint64_t offset, char* buffer, std::size_t count) const = 0;
};

class HeldDownload : public ByteSource {
public:
    // Where the file lies now.
    virtual const std::string& path() const = 0;
    // Appends; only before finish(). The error text on failure.
    virtual std::optional<std::string> write(std::string_view bytes) = 0;
    // Ends the writing: flushes, moves the file over `final_path` (in the same folder,
    // replacing a file of that name) and from then on holds it for reading only, with
    // no write or delete sharing: while this object lives nobody can change, rename or
    // delete it. The error text on failure.
    virtual std::optional<std::string> finish(const std::string& final_path) = 0;
    // Deletes the file when this object ends (a failed or refused download).
    virtual void discard() = 0;
};

struct HeldDownloadResult {
    std::unique_ptr<HeldDownload> file;  // empty on failure
    std::string error;                   // why there is no file
};

class HeldDownloads {
public:
    virtual ~HeldDownloads() = default;
    // Creates `path` new, accessible to SYSTEM and Administrators only, and holds it for
    // writing; a file left there by an earlier attempt is deleted first. A link at
    // `path` is never followed.
    virtual HeldDownloadResult create(const std::string& path) = 0;
};

}  // namespace varto
