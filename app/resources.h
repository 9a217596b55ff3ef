#pragma once

#include <QString>

namespace resources {

// The absolute path of a resource file for a program in program_dir: beside the program (the
// build tree), else in the installed data directory, else in the working directory.
QString find(const QString& program_dir, const QString& relativePath);

} // namespace resources
