#include "app/window.h"

#include <stdexcept>

void window::devUpdateParama(const protocol::Json&) {
    throw std::logic_error("form fill not written yet");
}
