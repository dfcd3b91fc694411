// Host file access of the emulated bench build through the debug-monitor calls of the Arm
// semihosting interface (BKPT 0xAB on M-profile cores). Only what the bench needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnix::semihost {

enum class Mode : std::uint32_t { ReadBinary = 1, WriteBinary = 5 };

// Returns the host's file handle, or -1.
int open(const char *path, Mode mode);
// Returns the number of bytes read (less than len only at the end of the file or on an error).
std::size_t read(int handle, void *buffer, std::size_t len);
// Returns true if all bytes were written.
bool write(int handle, const void *data, std::size_t len);
void close(int handle);
// Writes a zero-terminated text to the emulator's console.
void print(const char *text);
// The command line given to the emulator (its arguments separated by spaces); false if none fits.
bool command_line(char *buffer, std::size_t len);
// Ends the emulation; the emulator exits with this status.
[[noreturn]] void exit(int status);

}  // namespace varnix::semihost
