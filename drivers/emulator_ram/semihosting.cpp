/*
 * Apart from print, which passes its text directly, each function packs its arguments into 32-bit
 * words on the stack and hands their address to call(), which traps to the host and returns its
 * answer.
 */
#include "semihosting.h"

#include <cstring>

namespace varnix::semihost {
namespace {

enum Op : std::uint32_t {
    kOpen = 0x01,
    kClose = 0x02,
    kWrite0 = 0x04,
    kWrite = 0x05,
    kRead = 0x06,
    kGetCmdline = 0x15,
    kExitExtended = 0x20,
};

constexpr std::uint32_t kApplicationExit = 0x20026;

std::uint32_t call(std::uint32_t op, const void *args)
{
    register std::uint32_t r0 __asm__("r0") = op;
    register const void *r1 __asm__("r1") = args;
    // r0 carries the operation in and the result out; the memory clobber makes the compiler store
    // the argument words before the trap and reload buffers after it.
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

std::uint32_t word(const void *p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace

int open(const char *path, Mode mode)
{
    const std::uint32_t args[3] = {word(path), static_cast<std::uint32_t>(mode),
                                   static_cast<std::uint32_t>(std::strlen(path))};
    return static_cast<int>(call(kOpen, args));
}

std::size_t read(int handle, void *buffer, std::size_t len)
{
    const std::uint32_t args[3] = {static_cast<std::uint32_t>(handle), word(buffer),
                                   static_cast<std::uint32_t>(len)};
    const std::uint32_t not_read = call(kRead, args);
    // The host returns the count left unread: with len 512, 112 means 400 bytes read. A result
    // above len counts as nothing read, since the subtraction would wrap.
    return not_read > len ? 0 : len - not_read;
}

bool write(int handle, const void *data, std::size_t len)
{
    const std::uint32_t args[3] = {static_cast<std::uint32_t>(handle), word(data),
                                   static_cast<std::uint32_t>(len)};
    return call(kWrite, args) == 0;
}

void close(int handle)
{
    const std::uint32_t args[1] = {static_cast<std::uint32_t>(handle)};
    call(kClose, args);
}

void print(const char *text)
{
    call(kWrite0, text);
}

bool command_line(char *buffer, std::size_t len)
{
    // Not const, because the host writes the line's length back into the second word.
    std::uint32_t args[2] = {word(buffer), static_cast<std::uint32_t>(len)};
    return call(kGetCmdline, args) == 0;
}

void exit(int status)
{
    const std::uint32_t args[2] = {kApplicationExit, static_cast<std::uint32_t>(status)};
    call(kExitExtended, args);
    for (;;) {}
}

}  // namespace varnix::semihost
