#pragma once
// Message boxes of the desktop. An OK box is opened and left to the operator: the
// handler that raised it goes on at once, so no timer waits for the operator. A
// question waits for its answer, with the event loop running meanwhile.
#include "common/views.h"

namespace qel {

class WidgetBoxes final : public MessageBoxes {
public:
    void information(std::string_view caption, std::string_view text) override;
    void informationThen(std::string_view caption, std::string_view text, std::function<void()> then) override;
    bool question(std::string_view caption, std::string_view text) override;
};

}  // namespace qel
