#include "app/window.h"

#include <stdexcept>

std::string window::devGetParama() {
    throw std::logic_error("configuration command not written yet");
}
