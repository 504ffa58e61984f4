// How a stand-in tool finds the test's state file when its environment holds no
// WINSIM_STATE: the program under test starts system tools with a small environment of
// system values only, in which no variable of the test survives. The test then names
// its state file in this registry value of the user, which the tools read next.
#pragma once

#include <optional>
#include <string>

namespace winsim {

inline constexpr const wchar_t* STATE_POINTER_KEY = L"Software\\VartoWinsim";
inline constexpr const wchar_t* STATE_POINTER_VALUE = L"StatePath";

// The registry value, when set and not empty.
std::optional<std::wstring> state_pointer();

// Points every stand-in tool at `path` while the object lives: WINSIM_STATE for the
// tools this process starts itself, the registry value for those the program under
// test starts. The previous values come back afterwards.
class ScopedStatePath {
public:
    explicit ScopedStatePath(const std::string& path);
    ~ScopedStatePath();
    ScopedStatePath(const ScopedStatePath&) = delete;
    ScopedStatePath& operator=(const ScopedStatePath&) = delete;

private:
    std::optional<std::wstring> previous_env_;
    std::optional<std::wstring> previous_pointer_;
};

}  // namespace winsim
