/*
 * Gives the plant's signals, the chip's pins and the firmware's variables one catalog, in which
 * each is known by name and by index. Names and glob patterns are resolved to indices through
 * select, select_all or find; read then fetches a value by index, and append_value prints it in a
 * form that suits its type. The catalog is built once, signals first in the order of the Signal
 * enum and firmware variables after them in natural order, and both the lookup by index and the
 * grouped listing depend on that order. A name that matches nothing raises UnknownProbe with the
 * nearest names.
 */
#include "probe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "chip.h"
#include "power_stage.h"
#include "protection_model.h"
#include "sample_recorder.h"

namespace varnix::run {
namespace {

// The plant's and the chip's signals.
enum class Signal : int {
    // The enumerators double as positions in kSignals, so both lists must keep the same order,
    // starting from 0. Cmp1 ... Cmp3 must also stay consecutive, as the comparator's number is
    // computed from them.
    PlantTime,
    SourceV,
    LineCurrentA,
    XCapV,
    LineLV,
    LineNV,
    PhaseAA,
    PhaseBA,
    InputCurrentA,
    BusV,
    BusCapV,
    LoadA,
    RelayClosed,
    GateAUpper,
    GateALower,
    GateBUpper,
    GateBLower,
    GateSlowUpper,
    GateSlowLower,
    RelayCoil,
    Led,
    ZeroCrossPin,
    Cmp1,
    Cmp2,
    Cmp3,
    Port3,
    Port4,
};

// `digital` settles both the type shown in the listing and the printed form, a bare 0 or 1.
struct SignalProbe {
    std::string_view name;
    std::string_view unit;
    ProbeSource source;
    bool digital;
    std::string_view description;
};

// One row per Signal, in the enum's order. The compiler rejects a row too many, but a missing one
// would leave an entry with an empty name, and a swapped pair would report one signal under the
// other's name.
constexpr std::array<SignalProbe, 27> kSignals{{
    {"plant_t_s", "s", ProbeSource::Plant, false, "the instant the plant signals of the row were taken at"},
    {"source_V", "V", ProbeSource::Plant, false, "open-circuit line voltage L - N"},
    {"line_current_A", "A", ProbeSource::Plant, false, "line current"},
    {"x_cap_V", "V", ProbeSource::Plant, false, "line voltage at the converter (X capacitor), L - N"},
    {"line_l_V", "V", ProbeSource::Plant, false, "L against the bus return"},
    {"line_n_V", "V", ProbeSource::Plant, false, "N against the bus return"},
    {"phase_a_A", "A", ProbeSource::Plant, false, "phase A inductor current"},
    {"phase_b_A", "A", ProbeSource::Plant, false, "phase B inductor current"},
    {"input_current_A", "A", ProbeSource::Plant, false,
     "current returned to the line by the slow leg (bus-return shunt)"},
    {"bus_V", "V", ProbeSource::Plant, false, "bus voltage at the terminals"},
    {"bus_cap_V", "V", ProbeSource::Plant, false, "bus capacitor voltage (before its ESR)"},
    {"load_A", "A", ProbeSource::Plant, false, "load current"},
    {"relay_closed", "level", ProbeSource::Plant, true, "relay contact closed"},
    {"gate_a_upper", "level", ProbeSource::Plant, true, "phase A upper switch gate"},
    {"gate_a_lower", "level", ProbeSource::Plant, true, "phase A lower switch gate"},
    {"gate_b_upper", "level", ProbeSource::Plant, true, "phase B upper switch gate"},
    {"gate_b_lower", "level", ProbeSource::Plant, true, "phase B lower switch gate"},
    {"gate_slow_upper", "level", ProbeSource::Plant, true, "slow leg upper switch gate"},
    {"gate_slow_lower", "level", ProbeSource::Plant, true, "slow leg lower switch gate"},
    {"relay_coil", "level", ProbeSource::Chip, true, "relay coil pin PA2"},
    {"led", "level", ProbeSource::Chip, true, "status LED pin PC11"},
    {"zero_cross_pin", "level", ProbeSource::Chip, true, "polarity pin PA5"},
    {"cmp1_out", "level", ProbeSource::Chip, true, "comparator 1 output (phase A current)"},
    {"cmp2_out", "level", ProbeSource::Chip, true, "comparator 2 output (phase B current)"},
    {"cmp3_out", "level", ProbeSource::Chip, true, "comparator 3 output (bus over-voltage)"},
    {"port3_in", "level", ProbeSource::Chip, true, "EMB port input 3 (PA0, brakes while high)"},
    {"port4_in", "level", ProbeSource::Chip, true, "EMB port input 4 (PA1, brakes while low)"},
}};

// Today's sample file: the plant's signals, the gates and the firmware variables a power engineer
// looks at first.
constexpr std::array<std::string_view, 48> kDefaultColumns{
    "source_V",
    "line_current_A",
    "x_cap_V",
    "line_l_V",
    "line_n_V",
    "phase_a_A",
    "phase_b_A",
    "bus_V",
    "load_A",
    "relay_closed",
    "gate_a_upper",
    "gate_a_lower",
    "gate_b_upper",
    "gate_b_lower",
    "gate_slow_upper",
    "gate_slow_lower",
    "RunStateU16",
    "apwr_ui_addr_state",
    "Vinav",
    "VbusU16",
    "VbtFlt",
    "VgainU16",
    "Vbus_gain_comm",
    "VotCtrlI32",
    "IgainU16",
    "A_curr_sample",
    "B_curr_sample",
    "DUTY_VALUE",
    "DUTY_VALUE_B",
    "VinDeadFlag_cnt",
    "StartFlag",
    "OK_Flag",
    "SingleFlag",
    "Burst_flag",
    "RelyON_Flag",
    "RelyON_Active_flag",
    "OffStateU16",
    "Vb_OV_low_flag",
    "Vb_OV_high_flag",
    "Vbus_over_cmp_flag",
    "Ibus_over_port_flag",
    "AC_cross_zero_flag",
    "Vin_L_U16",
    "Vin_N_U16",
    "DUTY_VALUE_SCMCR",
    "DUTY_VALUE_B_SCMCR",
    "Temp_KVerr",
    "Power_vin_K_var",
};

double signal_value(Signal s, const ProbeContext& c) {
    const plant::PowerStage& p = *c.plant;
    switch (s) {
        case Signal::GateAUpper: return p.gates().phase_a_upper;
        case Signal::GateALower: return p.gates().phase_a_lower;
        case Signal::GateBUpper: return p.gates().phase_b_upper;
        case Signal::GateBLower: return p.gates().phase_b_lower;
        case Signal::GateSlowUpper: return p.gates().slow_upper;
        case Signal::GateSlowLower: return p.gates().slow_lower;
        case Signal::RelayCoil: return c.chip != nullptr && c.chip->pin_level(chip::WatchedPin::RelayPA2);
        case Signal::Led: return c.chip != nullptr && c.chip->pin_level(chip::WatchedPin::LedPC11);
        case Signal::ZeroCrossPin:
            return c.chip != nullptr && c.chip->pin_level(chip::WatchedPin::ZeroCrossPA5);
        case Signal::Cmp1:
        case Signal::Cmp2:
        case Signal::Cmp3:
            // Comparators are numbered from 1: for Cmp2 the difference is 1, so the call asks for
            // number 2. The context holds a const chip, and the cast lets protection() be called
            // on it.
            return c.chip != nullptr && const_cast<chip::Chip*>(c.chip)->protection().comparator_output(
                                            static_cast<int>(s) - static_cast<int>(Signal::Cmp1) + 1);
        case Signal::Port3:
            return c.environment != nullptr && c.environment->emb_port_input(chip::EmbPort::Port3);
        case Signal::Port4:
            return c.environment != nullptr && c.environment->emb_port_input(chip::EmbPort::Port4);
        case Signal::RelayClosed: return p.relay_contact_closed();  // known without integrating
        default: break;
    }
    // A caller that reads many columns can pass one set of signals in the context, which gives all
    // of them the same instant; otherwise the plant is asked again for each value.
    const plant::PlantSignals v = c.signals != nullptr ? *c.signals : p.signals();
    switch (s) {
        case Signal::PlantTime: return v.time_s;
        case Signal::SourceV: return v.source_voltage_V;
        case Signal::LineCurrentA: return v.line_current_A;
        case Signal::XCapV: return v.x_cap_voltage_V;
        case Signal::LineLV: return v.line_l_voltage_V;
        case Signal::LineNV: return v.line_n_voltage_V;
        case Signal::PhaseAA: return v.phase_a_current_A;
        case Signal::PhaseBA: return v.phase_b_current_A;
        case Signal::InputCurrentA: return v.input_current_A;
        case Signal::BusV: return v.bus_voltage_V;
        case Signal::BusCapV: return v.bus_cap_voltage_V;
        case Signal::LoadA: return v.load_current_A;
        default: return 0.0;
    }
}

// Names the storage type; for firmware variables this also fills the description column of the
// listing.
const char* kind_name(ScalarKind k) {
    switch (k) {
        case ScalarKind::U8: return "uint8";
        case ScalarKind::U16: return "uint16";
        case ScalarKind::U32: return "uint32";
        case ScalarKind::U64: return "uint64";
        case ScalarKind::S8: return "int8";
        case ScalarKind::S16: return "int16";
        case ScalarKind::S32: return "int32";
        case ScalarKind::S64: return "int64";
        case ScalarKind::F32: return "float";
        case ScalarKind::F64: return "double";
        case ScalarKind::Bool: return "bool";
    }
    return "?";
}

// Levenshtein distance, blind to case, kept in a single row: after pass i, row[j] is the cost of
// turning the first i characters of a into the first j of b. "bus_v" to "BUS_V" costs 0, "bus" to
// "bus_V" costs 2. With an empty a the initial row already holds the answer, the length of b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The previous row's value at j - 1, which the single row has overwritten by the time it
        // is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The three choices are dropping a character of a, inserting one of b, and matching or
            // replacing.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0U : 1U)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A name with its array indices replaced, for the listing's grouping: "sin_table[#]".
std::string index_pattern(std::string_view name, std::string& first_index) {
    // "t_state[12]" gives "t_state[#]" with first_index "12"; with several indices each is
    // replaced, but only the first is handed back. A name without an index comes back unchanged
    // with first_index empty, which the listing takes as "not an array".
    std::string out;
    first_index.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
        out += name[i];
        if (name[i] != '[') continue;
        std::size_t j = i + 1;
        while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j])) != 0) ++j;
        if (first_index.empty()) first_index = std::string(name.substr(i + 1, j - i - 1));
        out += '#';
        // Leaves i on the last digit, so that the loop's increment moves on to the closing
        // bracket, which is copied like any other character.
        i = j - 1;
    }
    return out;
}

// Case-blind order with runs of digits compared as numbers (t_state[2] before t_state[10]); the
// first name differing in case only comes first by plain order.
bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) != 0 && std::isdigit(cb) != 0) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])) != 0) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])) != 0) ++ej;
            const std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // For numbers without leading zeros the longer run is the larger one, and runs of
            // equal length compare digit by digit. Nothing is converted, so a long run can't
            // overflow: 2 comes before 10, and 10 before 12.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (std::tolower(ca) != std::tolower(cb)) return std::tolower(ca) < std::tolower(cb);
        ++i;
        ++j;
    }
    // One name has run out: the one with less left comes first, so "Vbus" precedes "VbusU16".
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;
}

}  // namespace

// Matches the whole name, case included; '?' stands for one character, '*' for any run, even an
// empty one, and brackets are literal. Only the latest star is remembered, because an earlier one
// never needs to be stretched once a later one has been reached. "a*c" on "abcc" first ends at the
// third character, then goes back, lets the star take "bc" and matches the last c.
bool glob_match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // A mismatch after a star: the star swallows one more character and the rest of the
            // pattern is tried again from there.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up; whatever remains of the pattern, trailing stars aside, is unmatched.
    return p == pattern.size();
}

ProbeCatalog::ProbeCatalog() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        const SignalProbe& s = kSignals[i];
        Entry e;
        e.info = {std::string(s.name), s.digital ? "bool" : "double", std::string(s.unit), s.source,
                  s.digital,           std::string(s.description)};
        // The position is the Signal value that read casts back.
        e.signal = static_cast<int>(i);
        probes_.push_back(std::move(e));
    }
    // Firmware variables by name, array elements in index order.
    std::vector<const FirmwareSymbol*> symbols;
    for (const FirmwareSymbol& sym : firmware_symbols()) symbols.push_back(&sym);
    // Sorting pointers leaves the symbol table as it is. The listing merges only neighbours, so
    // this order is what brings the elements of an array together.
    std::stable_sort(symbols.begin(), symbols.end(), [](const FirmwareSymbol* a, const FirmwareSymbol* b) {
        return natural_less(a->name, b->name);
    });
    for (const FirmwareSymbol* symbol : symbols) {
        const FirmwareSymbol& sym = *symbol;
        Entry e;
        // The declared type name is shown when there is one, the storage type otherwise. Firmware
        // entries are not marked digital, so even a bool variable is printed as a number.
        e.info = {sym.name, sym.type_name.empty() ? kind_name(sym.kind) : sym.type_name,
                  "counts", ProbeSource::Firmware,
                  false,    kind_name(sym.kind)};
        e.kind = sym.kind;
        e.address = sym.address;
        probes_.push_back(std::move(e));
    }
}

// Built on the first call and shared from then on; the language makes that first initialisation
// safe between threads. Indices obtained from it stay valid for the rest of the program.
const ProbeCatalog& ProbeCatalog::get() {
    static const ProbeCatalog catalog;
    return catalog;
}

// An address marks a firmware variable, which is read straight from memory without the context;
// everything else goes through signal_value. The index isn't checked, so it must come from this
// catalog.
double ProbeCatalog::read(std::size_t i, const ProbeContext& c) const {
    const Entry& e = probes_[i];
    if (e.address != nullptr) return read_scalar(e.kind, e.address);
    return signal_value(static_cast<Signal>(e.signal), c);
}

void ProbeCatalog::append_value(std::string& out, std::size_t i, double v) const {
    const Entry& e = probes_[i];
    if (e.info.digital) {
        out += v != 0.0 ? '1' : '0';
    } else if (e.signal == static_cast<int>(Signal::PlantTime)) {
        // Time needs more digits than a measured signal: at 100 s, 12 significant digits still
        // resolve 1 ns, while 7 would stop at 0.1 ms.
        append_number(out, v, 12);
    } else if (e.address == nullptr) {
        append_number(out, v, 7);
    } else if (e.kind == ScalarKind::F32) {
        // Nine significant digits are enough to read a float back unchanged, and 17 do the same
        // for a double.
        append_number(out, v, 9);
    } else if (e.kind == ScalarKind::F64) {
        append_number(out, v, 17);
    } else {
        append_number(out, v, 20);  // an integer: every digit
    }
}

std::vector<std::string> ProbeCatalog::closest(std::string_view name, std::size_t count) const {
    // A pattern is compared by its literal start with the names' starts of the same length.
    const std::size_t wild = name.find_first_of("*?");
    // Without a wildcard this is the whole name. "gate_x*" leaves "gate_x", which is one edit away
    // from "gate_a", the start of "gate_a_upper"; comparing with full names would punish the long
    // ones for what the star covers.
    const std::string_view literal = name.substr(0, wild);
    std::vector<std::pair<std::size_t, std::size_t>> ranked;  // distance, probe
    for (std::size_t i = 0; i < probes_.size(); ++i) {
        const std::string_view candidate = probes_[i].info.name;
        // Array elements are offered only to someone who typed a bracket; otherwise one large
        // array could fill all the suggestions.
        if (candidate.find('[') != std::string::npos && name.find('[') == std::string_view::npos) continue;
        ranked.emplace_back(
            edit_distance(literal,
                          wild == std::string_view::npos ? candidate : candidate.substr(0, literal.size())),
            i);
    }
    // Stable, so that equal distances keep the catalog's order and signals come before firmware
    // variables.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (std::size_t k = 0; k < ranked.size() && out.size() < count; ++k)
        out.push_back(probes_[ranked[k].second].info.name);
    return out;
}

// Returns the matches in catalog order and never an empty list: no match throws, with `where` at
// the head of the message to tell the user which input was wrong.
std::vector<std::size_t> ProbeCatalog::select(std::string_view pattern, std::string_view where) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < probes_.size(); ++i)
        if (glob_match(pattern, probes_[i].info.name)) out.push_back(i);
    if (out.empty()) {
        std::string names;
        for (const std::string& n : closest(pattern)) names += (names.empty() ? "" : ", ") + n;
        throw UnknownProbe(std::string(where) + ": no probe '" + std::string(pattern) +
                           "' (closest: " + names + "; --list-probes lists them all)");
    }
    return out;
}

// Columns follow the order of the patterns, and each probe keeps its first place: "bus_V" followed
// by "bus_*" starts with bus_V, and the second pattern doesn't add it again. Every pattern has to
// match something, or select throws; no patterns at all give an empty result.
std::vector<std::size_t> ProbeCatalog::select_all(std::span<const std::string> patterns,
                                                  std::string_view where) const {
    std::vector<std::size_t> out;
    for (const std::string& p : patterns)
        for (const std::size_t i : select(p, where))
            if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
    return out;
}

// An exact, case-sensitive match wins. Failing that, select throws for a name that matches
// nothing, so the last line is reached only by a pattern that does match probes, even if it is
// just one.
std::size_t ProbeCatalog::find(std::string_view name, std::string_view where) const {
    for (std::size_t i = 0; i < probes_.size(); ++i)
        if (probes_[i].info.name == name) return i;
    (void)select(name, where);  // throws with the closest names, unless `name` is a glob
    throw UnknownProbe(std::string(where) + ": '" + std::string(name) +
                       "' must name one probe, not a pattern");
}

void ProbeCatalog::list(std::string& out) const {
    out += "name                              type       unit    what\n";
    // Each pass prints one line and then jumps to j, one past the end of the group.
    for (std::size_t i = 0; i < probes_.size();) {
        const ProbeInfo& info = probes_[i].info;
        std::string first;
        const std::string pattern = index_pattern(info.name, first);
        std::size_t j = i + 1;
        // Only indexed names are grouped, and only while the neighbours share both type and
        // pattern.
        if (!first.empty()) {
            std::string ignored;
            while (j < probes_.size() && probes_[j].info.type == info.type &&
                   index_pattern(probes_[j].info.name, ignored) == pattern)
                ++j;
        }
        std::string name = info.name;
        if (j - i > 1) {
            std::string last_index;
            (void)index_pattern(probes_[j - 1].info.name, last_index);
            const std::size_t at = info.name.find('[');
            const std::size_t close = info.name.find(']', at);
            // Puts the range into the first bracket: "t_state[0]" to "t_state[9]" are listed as
            // "t_state[0...9]".
            name = info.name.substr(0, at + 1) + first + "..." + last_index + info.name.substr(close);
        }
        char line[256];
        const char* source = info.source == ProbeSource::Firmware ? "firmware"
                             : info.source == ProbeSource::Plant  ? "plant"
                                                                  : "chip";
        // Firmware lines read "firmware, uint16", the others "plant: bus voltage ...". The joined
        // string is a temporary, but it lives until the whole call ends, so its c_str() is valid
        // while snprintf reads it.
        std::snprintf(line, sizeof line, "%-33s %-10s %-7s %s%s%s\n", name.c_str(), info.type.c_str(),
                      info.unit.c_str(), source,
                      info.source == ProbeSource::Firmware ? (", " + info.description).c_str() : ": ",
                      info.source == ProbeSource::Firmware ? "" : info.description.c_str());
        out += line;
        i = j;
    }
}

// The span refers to a constant array with static lifetime, so callers may keep it. The names
// aren't checked here; those absent from kSignals have to be found among the firmware symbols when
// they are looked up.
std::span<const std::string_view> ProbeCatalog::default_columns() { return kDefaultColumns; }

}  // namespace varnix::run
