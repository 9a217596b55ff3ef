#pragma once

// The application icon: Base64 text of a 64x64, 32-bit ICO file. The definition is generated at
// build time by tools/icongen.cpp.
struct Icon {
    static const char* const img;
};
