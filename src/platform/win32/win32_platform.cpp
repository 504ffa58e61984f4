#include "platform/win32/win32_platform.h"

#include "platform/win32/win32_dpapi.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"

namespace varto {

Win32Platform::Win32Platform()
    : processes_(std::make_unique<Win32ProcessRunner>()),
      system_(std::make_unique<Win32SystemInfo>()),
      registry_(std::make_unique<Win32Registry>()),
      protector_(std::make_unique<Win32DataProtector>()),
      bundle_(std::make_unique<Platform>(Platform{*processes_, *system_, *registry_, *protector_})) {}

Win32Platform::~Win32Platform() = default;

}  // namespace varto
