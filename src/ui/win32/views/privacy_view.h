// The "Privacy & Policy" view: the privacy statement, read-only.
#pragma once

#include <string>

#include "ui/win32/kit/controls.h"
#include "ui/win32/shell/content_area.h"

namespace varto::ui {

class PrivacyView : public DrawnView {
public:
    void render(ContentArea& area, const std::string& statement);

private:
    GroupBox* box_ = nullptr;
    TextArea* text_ = nullptr;
};

}  // namespace varto::ui
