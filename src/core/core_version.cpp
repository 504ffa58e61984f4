// Keeps the core library non-empty while subsystems are added folder by folder.
namespace varto {
extern const char* const core_library_name;
const char* const core_library_name = "varto_core";
}  // namespace varto
