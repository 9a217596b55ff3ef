#pragma once

// Included first into every test on Windows. Qt declares a QDebug operator for the Windows
// message structure, which the tests' Qt headers leave incomplete; deciding whether a JSON value
// converts to it then fails to compile wherever QTest prints a JSON value. Complete, it simply
// does not convert.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
