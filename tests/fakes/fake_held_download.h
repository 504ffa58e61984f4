// HeldDownloads and CodeSignatureVerifier for native tests: the download is a plain
// file on the real file system (so tests see what is left behind), the verdict is the
// test's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "platform/held_download.h"

namespace varto::testing {

class FakeHeldDownload final : public HeldDownload {
public:
    explicit FakeHeldDownload(std::string path) : path_(std::move(path)) {}
    ~FakeHeldDownload() override;

    const std::string& path() const override { return path_; }
    std::uint64_t size() const override;
    bool read_at(std::uint64_t offset, char* buffer, std::size_t count) const override;
    std::optional<std::string> write(std::string_view bytes) override;
    std::optional<std::string> finish(const std::string& final_path) override;
    void discard() override { discarded_ = true; }

    bool finished() const { return finished_; }
    // The whole file as it is now.
    std::string content() const;

private:
    std::string path_;
    bool finished_ = false;
    bool discarded_ = false;
};

class FakeHeldDownloads final : public HeldDownloads {
public:
    // Removes what is at `path` and creates it empty, unless `create_error` is set.
    HeldDownloadResult create(const std::string& path) override;

    std::string create_error;
};

class FakeSignatureVerifier final : public CodeSignatureVerifier {
public:
    SignatureVerdict verify(const ByteSource& file, std::string_view signer_key_sha256) override {
        pins.emplace_back(signer_key_sha256);
        return answer ? answer(dynamic_cast<const FakeHeldDownload&>(file)) : SignatureVerdict{};
    }

    std::function<SignatureVerdict(const FakeHeldDownload&)> answer;
    std::vector<std::string> pins;  // the pin of each check
};

}  // namespace varto::testing
