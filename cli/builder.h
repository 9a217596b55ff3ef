#pragma once

#include "protocol/json.h"

#include <string>

namespace cli {

// The configuration command for a record, made by the window's own form: a hidden form is filled
// with the record exactly as a click in the device list fills it, and its "写入参数" builder reads
// it back. The bytes are therefore the window's, field by field.
//
// Throws Refused when the window would not write this record: the fill did not show all of it
// (a message box or an incomplete fill), or the builder turns a value down. The reason names
// what failed. Needs a QApplication.
std::string buildCommand(const protocol::Json& record);

} // namespace cli
