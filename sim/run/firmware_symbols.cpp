/*
 * Builds a table of the scalars in the firmware's control state from the running executable's own
 * debug information, and reads their current values. The first request opens the executable,
 * locates the state section as linked, and compares that address with the section's address in
 * memory to get the load bias. A walker then goes through the compilation units, keeps variables
 * whose fixed address lies in the section, and opens records and arrays recursively until it
 * reaches scalars. The sorted table, or the text of the failure, is kept for the life of the
 * process. Callers then pass a symbol's kind and address together to the scalar reader.
 */
#include "firmware_symbols.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

// The bounds of the control state's section in this process (set by the linker).
extern "C" {
// The linker defines such bounds for a section whose name is a valid C identifier. Declared weak,
// they still link when the section does not exist and then have a null address, which read_symbols
// tests.
extern char __start_varnix_state[] __attribute__((weak));
extern char __stop_varnix_state[] __attribute__((weak));
}

namespace varnix::run {
namespace {

// Records nested deeper than this, or arrays larger than this, are not opened (the firmware's are
// two levels and 257 elements at most).
constexpr int kMaxDepth = 6;
constexpr std::uint64_t kMaxElements = 4096;

// The address is the one written in the ELF file, not the one in memory. A size of 0 stands for a
// section that was not found.
struct Section {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};

// The section `varnix_state` of the executable as linked.
Section find_state_section(Elf* elf) {
    std::size_t names = 0;
    // Section names are offsets into a string table of their own, so its index is needed before a
    // name can be compared.
    if (elf_getshdrstrndx(elf, &names) != 0) return {};
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr) continue;
        const char* name = elf_strptr(elf, names, header.sh_name);
        if (name != nullptr && std::strcmp(name, "varnix_state") == 0)
            return {header.sh_addr, header.sh_size};
    }
    return {};
}

// The integrating lookup also follows a reference to a separate declaration, so a definition that
// leaves its name or type there still yields them. The result is null when the attribute is
// absent.
const char* attr_string(Dwarf_Die* die, unsigned name) {
    Dwarf_Attribute a;
    return dwarf_attr_integrate(die, name, &a) != nullptr ? dwarf_formstring(&a) : nullptr;
}

bool attr_die(Dwarf_Die* die, unsigned name, Dwarf_Die* out) {
    Dwarf_Attribute a;
    return dwarf_attr_integrate(die, name, &a) != nullptr && dwarf_formref_die(&a, out) != nullptr;
}

// When the attribute is absent, the output keeps the value the caller gave it; scalar relies on
// this for its default encoding.
bool attr_unsigned(Dwarf_Die* die, unsigned name, Dwarf_Word* out) {
    Dwarf_Attribute a;
    return dwarf_attr_integrate(die, name, &a) != nullptr && dwarf_formudata(&a, out) == 0;
}

// Walks the control state's variables and opens their types into scalars.
class Walker {
public:
    Walker(Section section, std::ptrdiff_t bias) : section_(section), bias_(bias) {}

    // Descends into namespaces but not into functions or types, so a static variable inside a
    // function does not become a symbol. Names are recorded without their namespace.
    void unit(Dwarf_Die* die) {
        Dwarf_Die child;
        if (dwarf_child(die, &child) != 0) return;
        do {
            const int tag = dwarf_tag(&child);
            if (tag == DW_TAG_variable)
                variable(&child);
            else if (tag == DW_TAG_namespace)
                unit(&child);
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    // To be called once, after the last unit, because it moves the table out of the walker.
    std::vector<FirmwareSymbol> take() {
        // Sorting by address and then name puts repeated descriptions of one variable side by
        // side, which std::unique needs since it compares neighbours only. The name also gives
        // union members that share an address a fixed order.
        std::sort(symbols_.begin(), symbols_.end(), [](const FirmwareSymbol& a, const FirmwareSymbol& b) {
            return a.address < b.address || (a.address == b.address && a.name < b.name);
        });
        symbols_.erase(
            std::unique(symbols_.begin(), symbols_.end(),
                        [](const FirmwareSymbol& a, const FirmwareSymbol& b) { return a.name == b.name; }),
            symbols_.end());
        return std::move(symbols_);
    }

private:
    void variable(Dwarf_Die* die) {
        Dwarf_Attribute location;
        // The location is looked up on this entry alone, so a mere declaration, which has none, is
        // passed over.
        if (dwarf_attr(die, DW_AT_location, &location) == nullptr) return;
        Dwarf_Op* ops = nullptr;
        std::size_t count = 0;
        // Only a location that is a single constant address is taken; registers, stack slots and
        // computed locations have no fixed place to read later.
        if (dwarf_getlocation(&location, &ops, &count) != 0 || count != 1 || ops[0].atom != DW_OP_addr)
            return;
        const std::uint64_t linked = ops[0].number;
        // Both sides are link-time addresses here, and the end of the section is exclusive. The
        // bias is added only when a scalar is recorded.
        if (linked < section_.address || linked >= section_.address + section_.size) return;
        const char* name = attr_string(die, DW_AT_name);
        Dwarf_Die type;
        if (name == nullptr || !attr_die(die, DW_AT_type, &type)) return;
        open(&type, name, linked, 0);
    }

    // The type with its typedefs kept for the name and its qualifiers dropped.
    static Dwarf_Die strip_qualifiers(Dwarf_Die* type, std::string& declared) {
        Dwarf_Die t = *type;
        for (;;) {
            const int tag = dwarf_tag(&t);
            // Stops at the first typedef, so a volatile variable of a typedef type is reported
            // under the typedef's name. An unnamed type gives an empty name.
            if (tag != DW_TAG_const_type && tag != DW_TAG_volatile_type) break;
            Dwarf_Die next;
            if (!attr_die(&t, DW_AT_type, &next)) break;
            t = next;
        }
        const char* n = dwarf_diename(&t);
        declared = n != nullptr ? n : "";
        return t;
    }

    // Follows typedefs and qualifiers to the type that says how the bytes are laid out.
    static Dwarf_Die underlying(Dwarf_Die* type) {
        Dwarf_Die t = *type;
        // The bound ends the loop even if the type references form a cycle. A type still
        // unresolved after 32 steps matches no case in open and is dropped.
        for (int guard = 0; guard < 32; ++guard) {
            const int tag = dwarf_tag(&t);
            if (tag != DW_TAG_typedef && tag != DW_TAG_const_type && tag != DW_TAG_volatile_type) break;
            Dwarf_Die next;
            if (!attr_die(&t, DW_AT_type, &next)) break;
            t = next;
        }
        return t;
    }

    // Recursion meets here: members and elements call back with a longer name, a shifted address
    // and a depth one higher. For a variable v, v[2].x is reached at depth 2, after v at 0 and
    // v[2] at 1.
    void open(Dwarf_Die* type, const std::string& name, std::uint64_t linked, int depth) {
        if (depth > kMaxDepth) return;
        std::string declared;
        Dwarf_Die named = strip_qualifiers(type, declared);
        Dwarf_Die t = underlying(&named);
        switch (dwarf_tag(&t)) {
            case DW_TAG_base_type:
            case DW_TAG_enumeration_type: scalar(&t, declared, name, linked); break;
            case DW_TAG_structure_type:
            case DW_TAG_union_type:
            case DW_TAG_class_type: members(&t, name, linked, depth); break;
            case DW_TAG_array_type: elements(&t, name, linked, depth); break;
            default: break;  // pointers and functions are no probes
        }
    }

    // Maps size and encoding to a kind. A combination without a kind, such as a floating-point
    // type of 16 bytes, is left out of the table instead of being read wrongly.
    void scalar(Dwarf_Die* t, const std::string& declared, const std::string& name, std::uint64_t linked) {
        Dwarf_Word size = 0;
        // This default serves an enumeration whose description names no underlying type; a base
        // type must state its encoding or it is skipped.
        Dwarf_Word encoding = DW_ATE_unsigned;
        if (!attr_unsigned(t, DW_AT_byte_size, &size)) return;
        if (dwarf_tag(t) == DW_TAG_enumeration_type) {
            Dwarf_Die base;
            if (attr_die(t, DW_AT_type, &base)) {
                Dwarf_Die b = underlying(&base);
                attr_unsigned(&b, DW_AT_encoding, &encoding);
            }
        } else if (!attr_unsigned(t, DW_AT_encoding, &encoding)) {
            return;
        }
        ScalarKind kind;
        switch (encoding) {
            case DW_ATE_float:
                if (size == 4)
                    kind = ScalarKind::F32;
                else if (size == 8)
                    kind = ScalarKind::F64;
                else
                    return;
                break;
            case DW_ATE_boolean:
                if (size != 1) return;
                kind = ScalarKind::Bool;
                break;
            case DW_ATE_signed:
            case DW_ATE_signed_char:
                if (size == 1)
                    kind = ScalarKind::S8;
                else if (size == 2)
                    kind = ScalarKind::S16;
                else if (size == 4)
                    kind = ScalarKind::S32;
                else if (size == 8)
                    kind = ScalarKind::S64;
                else
                    return;
                break;
            case DW_ATE_unsigned:
            case DW_ATE_unsigned_char:
                if (size == 1)
                    kind = ScalarKind::U8;
                else if (size == 2)
                    kind = ScalarKind::U16;
                else if (size == 4)
                    kind = ScalarKind::U32;
                else if (size == 8)
                    kind = ScalarKind::U64;
                else
                    return;
                break;
            default: return;
        }
        // For a section linked at 0x4000 and loaded at 0x555555558000 the bias is 0x555555554000,
        // so a variable linked at 0x4010 is read at 0x555555558010.
        const auto runtime = static_cast<std::uintptr_t>(static_cast<std::ptrdiff_t>(linked) + bias_);
        symbols_.push_back({name, declared, kind, reinterpret_cast<const void*>(runtime)});
    }

    void members(Dwarf_Die* t, const std::string& name, std::uint64_t linked, int depth) {
        const bool is_union = dwarf_tag(t) == DW_TAG_union_type;
        Dwarf_Die m;
        if (dwarf_child(t, &m) != 0) return;
        do {
            // A bit-field is skipped because read_scalar loads whole bytes from an address and
            // could not isolate its bits. Base classes have another tag and are not opened either.
            if (dwarf_tag(&m) != DW_TAG_member || dwarf_hasattr(&m, DW_AT_bit_size)) continue;
            Dwarf_Word offset = 0;
            // Union members all start at offset 0 and may carry no offset attribute. In other
            // records a member without a constant offset has no address to compute, so it is
            // skipped.
            if (!is_union && !attr_unsigned(&m, DW_AT_data_member_location, &offset)) continue;
            Dwarf_Die mt;
            if (!attr_die(&m, DW_AT_type, &mt)) continue;
            const char* member = dwarf_diename(&m);
            // An anonymous member's own members belong to the record itself.
            open(&mt, member != nullptr ? name + "." + member : name, linked + offset, depth + 1);
        } while (dwarf_siblingof(&m, &m) == 0);
    }

    void elements(Dwarf_Die* t, const std::string& name, std::uint64_t linked, int depth) {
        Dwarf_Die element;
        if (!attr_die(t, DW_AT_type, &element)) return;
        // The dimensions, outermost first.
        std::vector<std::uint64_t> extents;
        Dwarf_Die sub;
        if (dwarf_child(t, &sub) != 0) return;
        do {
            if (dwarf_tag(&sub) != DW_TAG_subrange_type) continue;
            Dwarf_Word n = 0;
            if (attr_unsigned(&sub, DW_AT_count, &n)) {
                extents.push_back(n);
            } else if (attr_unsigned(&sub, DW_AT_upper_bound, &n)) {
                // The upper bound is the last valid index, so a bound of 256 means 257 elements.
                extents.push_back(n + 1);
            } else {
                return;  // an array of unknown length
            }
        } while (dwarf_siblingof(&sub, &sub) == 0);
        Dwarf_Word element_size = 0;
        // The element size is needed to compute addresses, so an array whose element size cannot
        // be determined is dropped whole.
        if (extents.empty() || dwarf_aggregate_size(&element, &element_size) != 0) return;
        open_dimension(&element, element_size, extents, 0, name, linked, depth);
    }

    void open_dimension(Dwarf_Die* element, std::uint64_t element_size,
                        const std::vector<std::uint64_t>& extents, std::size_t dim, const std::string& name,
                        std::uint64_t linked, int depth) {
        // The stride is the size of everything inside one step of this dimension. For 2-byte
        // elements in [3][4] it is 2 * 4 = 8 in the outer dimension and 2 in the inner, so [2][1]
        // lies at 2 * 8 + 1 * 2 = 18 bytes.
        std::uint64_t stride = element_size;
        for (std::size_t k = dim + 1; k < extents.size(); ++k) stride *= extents[k];
        // The cap applies to each dimension separately and limits only how many elements are
        // listed; the stride keeps using the full extents, so addresses stay right.
        const std::uint64_t n = std::min(extents[dim], kMaxElements);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::string part = name + "[" + std::to_string(i) + "]";
            if (dim + 1 < extents.size()) {
                // The depth stays the same between dimensions: an array counts as one level
                // however many dimensions it has.
                open_dimension(element, element_size, extents, dim + 1, part, linked + i * stride, depth);
            } else {
                open(element, part, linked + i * stride, depth + 1);
            }
        }
    }

    Section section_;
    std::ptrdiff_t bias_;
    std::vector<FirmwareSymbol> symbols_;
};

// Runs from the cheapest check to the costliest and throws a message that names the step that
// failed.
std::vector<FirmwareSymbol> read_symbols() {
    if (__start_varnix_state == nullptr || __stop_varnix_state == nullptr)
        throw std::runtime_error("this executable has no control-state section (varnix_state)");
    // libelf requires this call before elf_begin.
    elf_version(EV_CURRENT);
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the running executable to read its debug information");
    // Releases the handles on return and on each throw below. The order matters: the DWARF handle
    // is built on the ELF handle, which in turn reads from the descriptor. Handles not yet opened
    // are null and are skipped.
    struct Close {
        int fd;
        Elf* elf = nullptr;
        Dwarf* dwarf = nullptr;
        ~Close() {
            if (dwarf != nullptr) dwarf_end(dwarf);
            if (elf != nullptr) elf_end(elf);
            ::close(fd);
        }
    } handles{fd};
    handles.elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (handles.elf == nullptr) throw std::runtime_error("the running executable is no readable ELF file");
    const Section section = find_state_section(handles.elf);
    if (section.size == 0) throw std::runtime_error("the running executable has no section varnix_state");
    handles.dwarf = dwarf_begin_elf(handles.elf, DWARF_C_READ, nullptr);
    if (handles.dwarf == nullptr)
        throw std::runtime_error(
            "the running executable has no debug information (DWARF): build it with -g (the host preset, "
            "RelWithDebInfo, does) to probe firmware variables by name");
    // The same section start seen in memory and in the file gives one offset that holds for all
    // its variables. It is 0 when the executable is loaded at its linked address.
    const std::ptrdiff_t bias =
        reinterpret_cast<std::intptr_t>(__start_varnix_state) - static_cast<std::intptr_t>(section.address);
    Walker walker(section, bias);
    Dwarf_CU* cu = nullptr;
    Dwarf_Die cu_die;
    std::uint8_t unit_type = 0;
    // A null cu asks for the first unit, and each call advances it. The loop ends on any nonzero
    // result, which covers both the end of the units and an error.
    while (dwarf_get_units(handles.dwarf, cu, &cu, nullptr, &unit_type, &cu_die, nullptr) == 0)
        walker.unit(&cu_die);
    std::vector<FirmwareSymbol> symbols = walker.take();
    if (symbols.empty())
        throw std::runtime_error(
            "the running executable's debug information describes no variable of the control state (build "
            "the "
            "firmware with -g)");
    return symbols;
}

}  // namespace

// The returned reference stays valid for the life of the process, since the table is static and is
// not changed after the first call.
const std::vector<FirmwareSymbol>& firmware_symbols() {
    static std::once_flag once;
    static std::vector<FirmwareSymbol> symbols;
    static std::string failure;
    // An exception leaving the callable would make call_once run it again on the next call.
    // Catching it here keeps the message instead, so later calls throw the same text without
    // reading the file again.
    std::call_once(once, [] {
        try {
            symbols = read_symbols();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (!failure.empty()) throw std::runtime_error(failure);
    return symbols;
}

// Reads memory anew at each call, so repeated calls follow the variable. The kind must belong to
// the address, because it decides how many bytes are read.
double read_scalar(ScalarKind kind, const void* address) {
    // The argument serves only to select T. Copying the bytes avoids assumptions about alignment
    // and about the declared type of the object at the address.
    const auto load = [address]<class T>(T) {
        T v;
        std::memcpy(&v, address, sizeof v);
        return static_cast<double>(v);
    };
    switch (kind) {
        case ScalarKind::U8: return load(std::uint8_t{});
        case ScalarKind::U16: return load(std::uint16_t{});
        case ScalarKind::U32: return load(std::uint32_t{});
        case ScalarKind::U64: return load(std::uint64_t{});
        case ScalarKind::S8: return load(std::int8_t{});
        case ScalarKind::S16: return load(std::int16_t{});
        case ScalarKind::S32: return load(std::int32_t{});
        case ScalarKind::S64: return load(std::int64_t{});
        case ScalarKind::F32: return load(float{});
        case ScalarKind::F64: return load(double{});
        // Loaded as a byte because a bool object may hold only 0 or 1; any other nonzero byte in
        // the state still reads as 1.
        case ScalarKind::Bool: return load(std::uint8_t{}) != 0.0 ? 1.0 : 0.0;
    }
    // Reached only when kind holds a value that is none of the enumerators.
    return 0.0;
}

}  // namespace varnix::run
