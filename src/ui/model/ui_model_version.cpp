// Keeps the view-logic library non-empty while views are added one by one.
namespace varto {
extern const char* const ui_model_library_name;
const char* const ui_model_library_name = "varto_ui_model";
}  // namespace varto
