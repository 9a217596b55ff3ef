#pragma once

#include "protocol/json.h"

#include <string>

namespace cli {

// The configuration command for a record, made as the window makes it: the record is filled into
// a device configuration exactly as a click in the device list fills the form, and the command
// is built from it. The bytes are therefore the window's, value by value, and the diagnostic
// lines are the window's too.
//
// Throws Refused when the window would not write this record: the fill did not show all of it,
// or a value cannot be sent. The reason names what failed.
std::string buildCommand(const protocol::Json& record);

} // namespace cli
