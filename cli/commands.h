#pragma once

#include <QStringList>

#include <iosfwd>

namespace cli {

// Exit statuses of serial-net-cli.
enum Status : int {
    Done = 0,
    Failed = 1,   // refused, or it did not work
    Usage = 2,    // the command line is wrong
    NoAnswer = 3, // a device did not answer in time
};

struct Io {
    std::ostream& out; // results
    std::ostream& err; // errors, questions and, with --verbose, diagnostic lines
    std::istream& in;  // answers to questions
    bool terminal;     // `in` is a terminal: ask before destructive steps
};

// Runs one command line (program name first). Needs a QCoreApplication.
int run(const QStringList& arguments, Io io);

} // namespace cli
