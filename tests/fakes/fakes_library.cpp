// Keeps the fakes library non-empty while fakes are added one by one.
namespace varto::testing {
extern const char* const fakes_library_name;
const char* const fakes_library_name = "varto_fakes";
}  // namespace varto::testing
