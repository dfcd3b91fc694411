/*
 * Runs the emulator as a child process and turns its text log into callbacks while it runs.
 * run_traced creates a named pipe, forks, and sorts each line it reads with the two parsers:
 * instruction lines collect in one pending block, which an execution line or a blank line closes.
 * The sink is called from inside the reading loop, so a slow callback holds up the reading of the
 * log.
 */
#include "qemu_trace.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace varnix::cycles {
namespace {

// Advances pos past the hex digits and returns false if there were none. Beyond eight digits the
// high ones shift out of value, so a caller that needs a fixed width checks how far pos moved.
bool parse_hex(const std::string& s, std::size_t& pos, std::uint32_t& value) {
    std::size_t start = pos;
    value = 0;
    while (pos < s.size() && std::isxdigit(static_cast<unsigned char>(s[pos]))) {
        const char c = s[pos++];
        // Setting bit 0x20 folds upper case to lower: 'F' becomes 'f', and 'f' - 'a' + 10 gives
        // 15.
        value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return pos > start;
}

void skip_spaces(const std::string& s, std::size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

// RAII temporary directory with a named pipe in it.
class LogPipe {
public:
    LogPipe() {
        char pattern[] = "/tmp/varnix-trace-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            dir_ = pattern;
            path_ = dir_ + "/log";
            // An empty path signals the failure; dir_ stays set so that the destructor still
            // removes the directory.
            if (mkfifo(path_.c_str(), 0600) != 0) path_.clear();
        }
    }
    ~LogPipe() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    LogPipe(const LogPipe&) = delete;
    LogPipe& operator=(const LogPipe&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

}  // namespace

// "0x00002856:  f04f 23e0  mov.w    r3, #-0x1fff2000"
bool parse_instruction_line(const std::string& line, TracedInstruction& out) {
    if (!line.starts_with("0x")) return false;
    std::size_t pos = 2;
    if (!parse_hex(line, pos, out.address) || pos >= line.size() || line[pos] != ':') return false;
    ++pos;
    skip_spaces(line, pos);
    std::uint32_t half = 0;
    const std::size_t first = pos;
    if (!parse_hex(line, pos, half) || pos - first != 4) return false;
    out.size = 2;
    // A second halfword follows after exactly one space, as in "f04f 23e0", and makes the size 4.
    // Otherwise the size stays 2 and pos stays behind the first halfword.
    if (pos + 5 <= line.size() && line[pos] == ' ' && line[pos + 1] != ' ') {
        std::size_t second = pos + 1;
        std::size_t p = second;
        if (parse_hex(line, p, half) && p - second == 4) {
            out.size = 4;
            pos = p;
        }
    }
    skip_spaces(line, pos);
    const std::size_t mnemonic_end = line.find(' ', pos);
    // Without operands mnemonic_end is npos, and substr cuts the oversized count at the end of the
    // line.
    out.mnemonic = line.substr(pos, mnemonic_end - pos);
    out.operands.clear();
    if (mnemonic_end != std::string::npos) {
        pos = mnemonic_end;
        skip_spaces(line, pos);
        out.operands = line.substr(pos);
    }
    return !out.mnemonic.empty();
}

// "Trace 0: 0x7f64e80003c0 [00800408/0000286e/00000010/ff000200] Reset_Handler"
bool parse_exec_line(const std::string& line, std::uint32_t& pc) {
    if (!line.starts_with("Trace ")) return false;
    // The program counter is the second bracketed field, right after the first slash: the line
    // above yields 0x286e.
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) return false;
    std::size_t pos = slash + 1;
    return parse_hex(line, pos, pc);
}

int run_traced(const BenchRun& run, const TraceSink& sink) {
    LogPipe pipe;
    if (pipe.path().empty()) return -1;
    const std::string semihosting =
        "enable=on,target=native,arg=bench,arg=" + run.vectors + ",arg=" + run.outputs;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execlp(run.qemu.c_str(), run.qemu.c_str(), "-M", "mps2-an386", "-nographic", "-monitor", "none",
               "-serial", "none", "-d", "in_asm,exec,nochain", "-D", pipe.path().c_str(),
               "-semihosting-config", semihosting.c_str(), "-kernel", run.elf.c_str(),
               static_cast<char*>(nullptr));
        // Leaving through _Exit instead of returning keeps the child's copy of pipe from deleting
        // the directory the parent is using.
        std::_Exit(127);
    }

    FILE* log = std::fopen(pipe.path().c_str(), "r");
    if (log != nullptr) {
        TranslatedBlock block;
        bool in_block = false;
        char* buffer = nullptr;
        std::size_t capacity = 0;
        std::string line;
        TracedInstruction instruction;
        for (ssize_t n; (n = getline(&buffer, &capacity, log)) > 0;) {
            line.assign(buffer, static_cast<std::size_t>(n));
            if (!line.empty() && line.back() == '\n') line.pop_back();
            std::uint32_t pc = 0;
            if (parse_exec_line(line, pc)) {
                // The pending block goes out first, so the sink has it before the execution that
                // follows is reported.
                if (in_block && !block.instructions.empty())
                    sink.translated(std::exchange(block, TranslatedBlock{}));
                in_block = false;
                sink.executed(pc);
            } else if (line.starts_with("IN:")) {
                block = TranslatedBlock{};
                block.symbol = line.size() > 4 ? line.substr(4) : std::string();
                in_block = true;
            } else if (in_block && parse_instruction_line(line, instruction)) {
                if (block.instructions.empty()) block.start = instruction.address;
                block.instructions.push_back(instruction);
            } else if (in_block && line.empty()) {
                if (!block.instructions.empty()) sink.translated(std::exchange(block, TranslatedBlock{}));
                in_block = false;
            }
        }
        std::free(buffer);
        std::fclose(log);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace varnix::cycles
