#pragma once

#include "protocol/diag.h"

#include <exception>
#include <string>

// Wraps a handler run from the event loop: a failure ends it with one diagnostic line, `prefix`
// followed by the failure's text, and goes no further.
template <typename F> auto guarded(std::string prefix, F f) {
    return [prefix = std::move(prefix), f](auto&&...) {
        try {
            f();
        } catch (const std::exception& e) {
            diag::line(prefix + e.what());
        }
    };
}
