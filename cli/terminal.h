#pragma once

#include <streambuf>
#include <string>
#include <string_view>

namespace cli {

// A stream buffer in front of standard output or standard error: what is written goes on to
// `target` with every control character but the line feed escaped (protocol::escapeControls),
// so that no text a device or a file supplied can steer the terminal, whatever line it is
// printed in. Line feeds are the program's own line ends; a value that may hold one is escaped
// where its line is made. JSON output passes unchanged in meaning: outside strings it holds no
// control character, and inside them an escape stands for the same character.
class EscapingBuffer : public std::streambuf {
  public:
    explicit EscapingBuffer(std::streambuf* target) : target(target) {}
    ~EscapingBuffer() override;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    // Writes `text` escaped, after the byte held back, if any; false when the target fails.
    bool put(std::string_view text);

    std::streambuf* target;
    // A last byte 0xc2 held back: whether it begins a C1 control shows only with the next byte.
    bool leadHeld = false;
    std::string escaped; // reused for each write
};

} // namespace cli
