#include "hrpwm_model.h"

#include <algorithm>
#include <limits>

#include "hc32f334_device.h"
#include "protection_model.h"

namespace varnix::chip {
namespace {

constexpr std::uint32_t kCountMask = 0x3FFFFFU;
constexpr unsigned kScmaEventBase = EVT_SRC_HRPWM_1_SCMP_A;  // unit n: base + 12 (n - 1)
constexpr unsigned kScmaEventStep = EVT_SRC_HRPWM_2_SCMP_A - EVT_SRC_HRPWM_1_SCMP_A;

CM_HRPWM_TypeDef* unit_regs(int n) {
    switch (n) {
        case 1: return CM_HRPWM1;
        case 2: return CM_HRPWM2;
        case 3: return CM_HRPWM3;
        case 4: return CM_HRPWM4;
        case 5: return CM_HRPWM5;
        default: return CM_HRPWM6;
    }
}

std::uint32_t field(std::uint32_t reg, unsigned pos, std::uint32_t mask = 0x3U) {
    return (reg >> pos) & mask;
}
std::uint32_t value(const hw::RegCell<std::uint32_t>& r) { return r.raw() & kCountMask; }

std::uint32_t bfsel(const CM_HRPWM_TypeDef& r) { return r.GCONR1.raw() & HRPWM_GCONR1_BFSEL; }

constexpr std::uint32_t kFollowUnit1Bits =
    HRPWM_BCONR2_BTRU0AE | HRPWM_BCONR2_BTRU0BF | HRPWM_BCONR2_BTRU0SPA | HRPWM_BCONR2_BTRU0SPB |
    HRPWM_BCONR2_BTRU0P | HRPWM_BCONR2_BTRU0DT | HRPWM_BCONR2_BTRU0EEFOFF | HRPWM_BCONR2_BTRU0EEFWIN;

// External events driven by the comparators: event number and comparator. The event sources are
// the second-level sources (GCTLR) the firmware selects; this model wires them as it does.
struct ComparatorEvent {
    int event;
    int comparator;
};
constexpr std::array<ComparatorEvent, 4> kComparatorEvents{{{5, 1}, {10, 1}, {8, 2}, {9, 2}}};

bool event_active_low(int event) {
    const std::uint32_t eecr = event <= 5 ? CM_HRPWM_COMMON->EECR1.raw() : CM_HRPWM_COMMON->EECR2.raw();
    return field(eecr, HRPWM_EECR_POL_POS(static_cast<unsigned>(event)), HRPWM_EECR_POL_FIELD) ==
           HRPWM_EECR_POL_LOW;
}

}  // namespace

HrpwmModel::HrpwmModel(Chip& chip, RegisterBinding& binding) : chip_(chip) {
    for (int n = 1; n <= 6; ++n) {
        Unit& u = unit(n);
        u.number = n;
        u.regs = unit_regs(n);
        u.modelled = (n == 1 || n == 2 || n == 5);
        u.slot = n == 1 ? Chip::kHrpwm1 : n == 2 ? Chip::kHrpwm2 : n == 5 ? Chip::kHrpwm5 : Chip::kSlotCount;
    }
    skip_quiet_ = chip.environment().keeps_past();
    auto* c = CM_HRPWM_COMMON;
    binding.on_write<&HrpwmModel::on_start>(c->SSTAR, this);
    binding.on_write<&HrpwmModel::on_stop>(c->SSTPR, this);
    binding.on_write<&HrpwmModel::on_software_update>(c->SUPDR, this);
    binding.on_write<&HrpwmModel::on_flags_write>(c->GBSFLR, this);
    binding.on_write<&HrpwmModel::on_run_request>(c->SSTARUNR2, this);
    binding.on_write<&HrpwmModel::on_calibration_write>(c->CALCR, this);
    binding.on_read<&HrpwmModel::on_calibration_read>(c->CALCR, this);
    binding.on_write<&HrpwmModel::on_event_config_write>(c->EECR1, this);
    binding.on_write<&HrpwmModel::on_event_config_write>(c->EECR2, this);
    recompute_active_events();
    auto bind_unit = [&binding, this]<int N>(std::integral_constant<int, N>) {
        CM_HRPWM_TypeDef* r = unit_regs(N);
        for (auto* cell : {&r->HRPERAR, &r->HRGCMAR, &r->HRGCMBR, &r->HRGCMER, &r->HRGCMFR, &r->SCMAR,
                           &r->SCMBR, &r->PHSCMP1A, &r->HCLRR1, &r->HCLRR2})
            binding.on_write<&HrpwmModel::on_timing_write<N>>(*cell, this);
        binding.on_write<&HrpwmModel::on_swap_control_write<N>>(r->GCONR1, this);
        binding.on_write<&HrpwmModel::on_channel_control_write<N>>(r->PCNAR1, this);
        binding.on_write<&HrpwmModel::on_channel_control_write<N>>(r->PCNBR1, this);
        binding.on_write<&HrpwmModel::on_event_action_write<N>>(r->PCNAR2, this);
        binding.on_write<&HrpwmModel::on_event_action_write<N>>(r->PCNBR2, this);
    };
    bind_unit(std::integral_constant<int, 1>{});
    bind_unit(std::integral_constant<int, 2>{});
    bind_unit(std::integral_constant<int, 5>{});
    chip.set_event_handler(
        Chip::kHrpwm1, [](void* m, Ticks t) { static_cast<HrpwmModel*>(m)->on_counter_event(1, t); }, this);
    chip.set_event_handler(
        Chip::kHrpwm2, [](void* m, Ticks t) { static_cast<HrpwmModel*>(m)->on_counter_event(2, t); }, this);
    chip.set_event_handler(
        Chip::kHrpwm5, [](void* m, Ticks t) { static_cast<HrpwmModel*>(m)->on_counter_event(5, t); }, this);
}

// ---- counter ----------------------------------------------------------------------------------

namespace {
// Several events at one instant: low wins over high, high over invert, invert over hold.
static_assert(HRPWM_ACT_LOW == 0 && HRPWM_ACT_HIGH == 1 && HRPWM_ACT_HOLD == 2 && HRPWM_ACT_INVT == 3);
int strength(std::uint32_t code) {
    constexpr std::array<int, 4> kStrength{3, 2, 0, 1};  // by action code
    return kStrength[code & 3U];
}
void combine(std::uint32_t& into, std::uint32_t code) {
    if (strength(code) > strength(into)) into = code;
}
constexpr std::array<std::uint32_t, 4> kCodeOfStrength{HRPWM_ACT_HOLD, HRPWM_ACT_INVT, HRPWM_ACT_HIGH,
                                                       HRPWM_ACT_LOW};
// kChanging[keep * 4 + flip]: bit w set when (w & keep) ^ flip differs from w.
constexpr auto kChanging = [] {
    std::array<std::uint8_t, 16> t{};
    for (unsigned keep = 0; keep < 4; ++keep)
        for (unsigned flip = 0; flip < 4; ++flip)
            for (unsigned w = 0; w < 4; ++w)
                if (((w & keep) ^ flip) != w) t[keep * 4 + flip] |= static_cast<std::uint8_t>(1U << w);
    return t;
}();
// kBytesOf[m]: the bytes w of a word whose bit w is set in m.
constexpr auto kBytesOf = [] {
    std::array<std::uint32_t, 16> t{};
    for (unsigned m = 0; m < 16; ++m)
        for (unsigned w = 0; w < 4; ++w)
            if (((m >> w) & 1U) != 0) t[m] |= 0xFFU << (8U * w);
    return t;
}();
constexpr std::uint32_t kEveryByte = 0x01010101U;
}  // namespace

// The shape of a unit's plan, from the registers it reads (rarely written: at the set-up and at a
// polarity change).
const HrpwmModel::PlanShape& HrpwmModel::plan_shape(Unit& u) {
    const auto& r = *u.regs;
    const std::array<std::uint32_t, 7> from{r.PCNAR1.raw(), r.PCNBR1.raw(), r.PCNAR2.raw(), r.PCNBR2.raw(),
                                            r.GCONR1.raw(), r.HCLRR1.raw(), r.HCLRR2.raw()};
    PlanShape& s = u.shape;
    if (s.valid && s.from == from) return s;
    s.valid = true;
    s.from = from;
    const std::uint32_t a1 = from[0], b1 = from[1], a2 = from[2], b2 = from[3], gconr1 = from[4];
    s.end_a = s.end_b = HRPWM_ACT_HOLD;
    for (const unsigned pos : {HRPWM_PCNAR1_OVFC_POS, HRPWM_PCNAR1_UDFC_POS}) {
        combine(s.end_a, field(a1, pos));
        combine(s.end_b, field(b1, pos));
    }
    s.scma_triggers = (gconr1 & HRPWM_GCONR1_CMSCAUEN) != 0;
    s.blanking = (gconr1 & HRPWM_GCONR1_EEFM) != 0;
    s.clear_on_scmb = (from[5] & HRPWM_HCLRR1_CLES) != 0 && (from[6] & HRPWM_HCLRR2_HCLRSCMB1) != 0;
    // In the order of the sources in build_plan; the phase compare acts on no channel.
    const std::array<std::uint32_t, kPlanSources> a{field(a1, HRPWM_PCNAR1_CMAUC_POS),
                                                    field(a1, HRPWM_PCNAR1_CMBUC_POS),
                                                    field(a2, HRPWM_PCNR_CME_POS),
                                                    field(a2, HRPWM_PCNR_CMF_POS),
                                                    field(a2, HRPWM_PCNR_SCMA_POS),
                                                    field(a2, HRPWM_PCNR_SCMB_POS),
                                                    HRPWM_ACT_HOLD};
    const std::array<std::uint32_t, kPlanSources> b{field(b1, HRPWM_PCNAR1_CMAUC_POS),
                                                    field(b1, HRPWM_PCNAR1_CMBUC_POS),
                                                    field(b2, HRPWM_PCNR_CME_POS),
                                                    field(b2, HRPWM_PCNR_CMF_POS),
                                                    field(b2, HRPWM_PCNR_SCMA_POS),
                                                    field(b2, HRPWM_PCNR_SCMB_POS),
                                                    HRPWM_ACT_HOLD};
    for (std::size_t k = 0; k < kPlanSources; ++k) {
        s.strength_a[k] = static_cast<std::uint8_t>(strength(a[k]));
        s.strength_b[k] = static_cast<std::uint8_t>(strength(b[k]));
    }
    // External events 1 to 10 sit in two-bit fields from bit 0: a field other than hold (0b10) acts.
    constexpr std::uint32_t kEventFields = 0xFFFFFU, kHoldEverywhere = 0xAAAAAU, kLowBits = 0x55555U;
    const std::uint32_t xa = (a2 & kEventFields) ^ kHoldEverywhere,
                        xb = (b2 & kEventFields) ^ kHoldEverywhere;
    s.event_mask = 0;
    for (std::uint32_t m = (xa | (xa >> 1) | xb | (xb >> 1)) & kLowBits; m != 0; m &= m - 1)
        s.event_mask |= 1U << (__builtin_ctz(m) / 2 + 1);
    return s;
}

const HrpwmModel::PeriodPlan& HrpwmModel::build_plan(Unit& u) {
    PeriodPlan& p = u.plan;
    const auto& r = *u.regs;
    const PlanShape& s = plan_shape(u);
    p.valid = true;
    u.cursor = 0;
    const std::uint32_t scmb = value(r.SCMBR);
    p.end = value(r.HRPERAR);
    if (s.clear_on_scmb && scmb != 0 && scmb < p.end) p.end = scmb;
    p.end_a = s.end_a;
    p.end_b = s.end_b;
    p.scma = value(r.SCMAR);
    p.scma_triggers = s.scma_triggers;
    p.blanking = s.blanking;
    p.phase = u.number == 1 ? value(r.PHSCMP1A) : 0;
    p.event_mask = s.event_mask;
    // Every count at which something happens: compares (their actions combined per count), the phase
    // compare, in ascending order. A count of 0 never matches. Each source as count * 8 + source.
    constexpr std::uint64_t kScmaSource = 4, kPhaseSource = 6;
    const std::array<std::uint32_t, kPlanSources> counts{
        value(r.HRGCMAR), value(r.HRGCMBR), value(r.HRGCMER), value(r.HRGCMFR), p.scma, scmb, p.phase};
    std::array<std::uint64_t, kPlanSources> keys{};
    int n = 0;
    for (std::size_t k = 0; k < kPlanSources; ++k) {
        keys[static_cast<std::size_t>(n)] = (static_cast<std::uint64_t>(counts[k]) << 3) | k;
        n += counts[k] != 0 ? 1 : 0;
    }
    for (int k = 1; k < n; ++k) {
        const std::uint64_t key = keys[static_cast<std::size_t>(k)];
        int m = k;
        for (; m > 0 && keys[static_cast<std::size_t>(m - 1)] > key; --m)
            keys[static_cast<std::size_t>(m)] = keys[static_cast<std::size_t>(m - 1)];
        keys[static_cast<std::size_t>(m)] = key;
    }
    // Sources at one count combine by strength (the strongest action wins); a special compare A
    // there triggers (when enabled), unit 1's phase compare there restarts unit 2.
    std::array<std::uint8_t, kPlanSources> strength_a{}, strength_b{}, sources{};  // per entry
    int size = 0;
    std::uint32_t last = 0;  // count of the last entry (0 before the first: no source has it)
    for (int k = 0; k < n; ++k) {
        const std::uint64_t key = keys[static_cast<std::size_t>(k)];
        const auto count = static_cast<std::uint32_t>(key >> 3);
        const std::size_t source = key & 7U;
        const std::uint8_t sa = s.strength_a[source], sb = s.strength_b[source];
        const auto bit = static_cast<std::uint8_t>(1U << source);
        if (count != last) {
            const auto e = static_cast<std::size_t>(size++);
            p.entries[e].count = count;
            strength_a[e] = sa;
            strength_b[e] = sb;
            sources[e] = bit;
            last = count;
        } else {
            const auto e = static_cast<std::size_t>(size - 1);
            strength_a[e] = std::max(strength_a[e], sa);
            strength_b[e] = std::max(strength_b[e], sb);
            sources[e] = static_cast<std::uint8_t>(sources[e] | bit);
        }
    }
    p.size = size;
    p.end_entry = -1;
    // From each entry on, for each pair of waveform levels (bit 0 A, bit 1 B; byte w of next): the
    // first entry that changes them, triggers or restarts unit 2 (the levels hold until then, so
    // later entries see the same ones).
    const std::uint8_t triggering = s.scma_triggers ? 1U << kScmaSource : 0U;
    std::uint32_t next = static_cast<std::uint32_t>(size) * kEveryByte;
    p.next_for[static_cast<std::size_t>(size)] = next;
    for (int k = size - 1; k >= 0; --k) {
        const auto i = static_cast<std::size_t>(k);
        PlanEntry& e = p.entries[i];
        e.action_a = kCodeOfStrength[strength_a[i]];
        e.action_b = kCodeOfStrength[strength_b[i]];
        e.triggers = (sources[i] & triggering) != 0;
        e.phase = (sources[i] & (1U << kPhaseSource)) != 0;
        e.keep = static_cast<std::uint8_t>((e.action_a >> 1) | ((e.action_b >> 1) << 1));
        e.flip = static_cast<std::uint8_t>((e.action_a & 1U) | ((e.action_b & 1U) << 1));
        if (e.count == p.end) p.end_entry = k;
        const std::uint32_t matters =
            kBytesOf[e.triggers || e.phase ? 0xFU : kChanging[e.keep * 4U + e.flip]];
        next = (next & ~matters) | (static_cast<std::uint32_t>(k) * kEveryByte & matters);
        p.next_for[i] = next;
    }
    return p;
}

// The next count at which something happens that anyone can see: an output changes, an ADC trigger,
// unit 2's restart, the period end, or the end of a blanking window while an event is active.
// A compare whose actions leave both waveforms as they are costs no event, as long as no active
// external event acts on the unit (those act again at every event; the plan is then followed
// count by count). Everything that changes the waveforms, the plan or the external events calls
// this again. An environment that does not keep its past is stepped wherever the chip looks at it
// (its figures move in the last digits with the instants of its steps), so with one every count of
// the plan stays an event, and the environment is looked at where it always was.
void HrpwmModel::schedule_next(Unit& u) {
    fire_deferred_trigger(u);  // a passed one starts, one still ahead is worked out again
    drop_deferred_trigger(u);
    if (!u.running || !u.modelled) {
        if (u.modelled) chip_.schedule(u.slot, kNever);
        return;
    }
    // Every count up to the present one has passed, its event run or spared (it changed nothing);
    // one at this very instant counts once its slot's events have run.
    const Ticks now = chip_.now();
    if (now > u.t_zero) {
        auto c = static_cast<std::uint32_t>((now - u.t_zero) / kTicksPerHrpwmCount);
        if (u.t_zero + hrpwm_counts(c) == now && chip_.current_slot() <= u.slot) --c;
        u.done = std::max(u.done, c);
    }
    const PeriodPlan& p = plan(u);
    int first = u.cursor;  // entries before it lie at or below the present count
    if (first > p.size || (first > 0 && p.entries[static_cast<std::size_t>(first - 1)].count > u.done))
        first = 0;
    while (first < p.size && p.entries[static_cast<std::size_t>(first)].count <= u.done) ++first;
    schedule_from(u, p, first);
}

// `first`: the first plan entry above the present count.
void HrpwmModel::schedule_from(Unit& u, const PeriodPlan& p, int first) {
    u.cursor = first;
    std::uint32_t end = p.end;
    if (end <= u.done) end = u.done + 1;  // period shortened below the count: ends at once
    const std::uint32_t active = active_external_events();
    const bool follow_every = !skip_quiet_ || (active & p.event_mask) != 0;
    // The end of the blanking window matters to an active event that acts on the unit (with every
    // count followed: to any active event).
    std::uint32_t blanking_end = std::numeric_limits<std::uint32_t>::max();
    if (p.blanking && (follow_every ? active : active & p.event_mask) != 0) {
        const std::uint32_t c = value(u.regs->EEFOFFSETAR);  // a blanked active event starts to act
        if (c > u.done) blanking_end = c;
    }
    const std::uint8_t levels = wave(u);
    int j = follow_every ? first : p.next_from(first, levels);
    // A special compare A that only triggers costs no event either: its ADC sequence starts at its
    // instant when anything next touches the ADC or this unit (settle_deferred_triggers), unless an
    // injection wants every conversion as an event.
    if (!follow_every && j < p.size && chip_.adc_injection() == nullptr) {
        const PlanEntry& e = p.entries[static_cast<std::size_t>(j)];
        if (e.triggers && !e.phase && ((levels & e.keep) ^ e.flip) == levels && e.count < end &&
            e.count < blanking_end) {
            defer_trigger(u, u.t_zero + hrpwm_counts(e.count));
            j = p.next_from(j + 1, levels);
        }
    }
    std::uint32_t best = end;
    u.next_entry = -1;
    if (j < p.size && p.entries[static_cast<std::size_t>(j)].count < best) {
        best = p.entries[static_cast<std::size_t>(j)].count;
        u.next_entry = j;
    }
    if (blanking_end < best) {
        best = blanking_end;
        u.next_entry = -1;
    }
    u.next = best;
    chip_.schedule(u.slot, u.t_zero + hrpwm_counts(best));
}

// ---- special compare A triggers passed without an event -----------------------------------------

void HrpwmModel::defer_trigger(Unit& u, Ticks at) {
    u.deferred_trigger = at;
    deferred_changed();
}

void HrpwmModel::drop_deferred_trigger(Unit& u) {
    if (u.deferred_trigger == kNever) return;
    u.deferred_trigger = kNever;
    deferred_changed();
}

void HrpwmModel::deferred_changed() {
    chip_.set_deferred_earliest(
        std::min({unit(1).deferred_trigger, unit(2).deferred_trigger, unit(5).deferred_trigger}));
}

// Starts the unit's passed trigger (one at this very instant once its slot's events have run).
void HrpwmModel::fire_deferred_trigger(Unit& u) {
    const Ticks at = u.deferred_trigger;
    if (at == kNever) return;
    const Ticks now = chip_.now();
    if (at > now || (at == now && chip_.current_slot() <= u.slot)) return;
    drop_deferred_trigger(u);
    chip_.hardware_event_at(kScmaEventBase + kScmaEventStep * static_cast<unsigned>(u.number - 1), at);
}

void HrpwmModel::fire_deferred_triggers() {
    for (const int n : {1, 2, 5}) fire_deferred_trigger(unit(n));
}

void HrpwmModel::reschedule_all() {
    for (Unit& u : units_)
        if (u.modelled) schedule_next(u);
}

std::uint32_t HrpwmModel::count_at(const Unit& u, Ticks t) const {
    if (!u.running) return value(u.regs->CNTER);
    const std::int64_t counts = (t - u.t_zero) / kTicksPerHrpwmCount;
    if (u.modelled) return static_cast<std::uint32_t>(counts);
    // Units 3, 4 and 6 run as plain saw-tooth counters over their period.
    const std::int64_t period = std::max<std::int64_t>(1, value(u.regs->HRPERAR));
    return static_cast<std::uint32_t>(counts % period);
}

bool HrpwmModel::running(int n) const { return unit(n).running; }
std::uint32_t HrpwmModel::count(int n) const { return count_at(unit(n), chip_.now()); }

void HrpwmModel::on_counter_event(int n, Ticks t) {
    Unit& u = unit(n);
    fire_deferred_trigger(u);  // it lies before this count
    const std::uint32_t c = u.next;
    const PeriodPlan& p = plan(u);
    const bool end = c >= p.end;
    const int j = u.next_entry;
    const PlanEntry* e = j >= 0 && j < p.size && p.entries[static_cast<std::size_t>(j)].count == c
                             ? &p.entries[static_cast<std::size_t>(j)]
                             : entry_at(p, c);
    // The usual case: a compare inside the period, no external event acting on the unit.
    if (!end && e != nullptr && !e->phase && (active_external_events() & p.event_mask) == 0) {
        const std::uint8_t before = wave(u);
        const auto after = static_cast<std::uint8_t>((before & e->keep) ^ e->flip);
        u.wave_a = (after & 1U) != 0;
        u.wave_b = (after & 2U) != 0;
        u.done = c;
        if (e->triggers) chip_.hardware_event(kScmaEventBase + kScmaEventStep * static_cast<unsigned>(n - 1));
        if (after != before) update_outputs(u);
        schedule_from(u, p, static_cast<int>(e - p.entries.data()) + 1);
        return;
    }
    const bool scma_trigger = e != nullptr && e->triggers;
    const bool phase_restart = e != nullptr && e->phase;
    const bool wave_a = u.wave_a, wave_b = u.wave_b;
    act_on_events(u, c, end, true);
    u.done = c;
    if (scma_trigger) chip_.hardware_event(kScmaEventBase + kScmaEventStep * static_cast<unsigned>(n - 1));
    if (phase_restart) restart_on_phase(t);
    if (end) end_period(u, t);
    if (phase_restart)
        update_outputs();  // unit 2 restarted too
    else if (end || u.wave_a != wave_a || u.wave_b != wave_b)
        update_outputs(u);
    schedule_next(u);
}

const HrpwmModel::PlanEntry* HrpwmModel::entry_at(const PeriodPlan& p, std::uint32_t c) {
    for (int i = 0; i < p.size; ++i) {
        const PlanEntry& e = p.entries[static_cast<std::size_t>(i)];
        if (e.count < c) continue;
        return e.count == c ? &e : nullptr;
    }
    return nullptr;
}

// ---- output actions -----------------------------------------------------------------------------

// Action codes: bit 1 keeps the level (hold, invert), bit 0 inverts what is kept or sets the level
// (high, invert).
void HrpwmModel::apply(Unit& u, Action a, Action b) {
    const auto ca = static_cast<unsigned>(a), cb = static_cast<unsigned>(b);
    u.wave_a = ((static_cast<unsigned>(u.wave_a) & (ca >> 1)) ^ (ca & 1U)) != 0;
    u.wave_b = ((static_cast<unsigned>(u.wave_b) & (cb >> 1)) ^ (cb & 1U)) != 0;
}

void HrpwmModel::act_on_events(Unit& u, std::uint32_t c, bool at_end, bool compares) {
    const PeriodPlan& p = plan(u);
    std::uint32_t a = HRPWM_ACT_HOLD, b = HRPWM_ACT_HOLD;
    const PlanEntry* e = nullptr;
    if (compares)  // at the period end itself, only an entry at the end count matches
        e = at_end && c == p.end
                ? (p.end_entry >= 0 ? &p.entries[static_cast<std::size_t>(p.end_entry)] : nullptr)
                : entry_at(p, c);
    if (e != nullptr) {
        a = e->action_a;
        b = e->action_b;
    }
    if (at_end) {
        if (e == nullptr) {  // hold combined with anything is that
            a = p.end_a;
            b = p.end_b;
        } else {
            combine(a, p.end_a);
            combine(b, p.end_b);
        }
    }
    if ((active_external_events() & p.event_mask) == 0) {
        apply(u, static_cast<Action>(a), static_cast<Action>(b));
        return;
    }
    const auto& r = *u.regs;
    const std::uint32_t a2 = r.PCNAR2.raw(), b2 = r.PCNBR2.raw();
    // Level-sensitive external events act for as long as they are active and not blanked.
    for (std::uint32_t active = active_external_events() & p.event_mask; active != 0; active &= active - 1) {
        const int event = __builtin_ctz(active);
        if (blanked(u, event, c)) continue;
        const unsigned pos = HRPWM_PCNR_EXEV_POS(static_cast<unsigned>(event));
        combine(a, field(a2, pos));
        combine(b, field(b2, pos));
    }
    apply(u, static_cast<Action>(a), static_cast<Action>(b));
}

void HrpwmModel::recompute_active_events() {
    std::uint32_t mask = 0;
    for (const auto& ce : kComparatorEvents) {
        const bool high = comparator_high_[static_cast<std::size_t>(ce.comparator)];
        if (high != event_active_low(ce.event)) mask |= 1U << ce.event;
    }
    active_events_ = mask;
}

void HrpwmModel::on_event_config_write(std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    recompute_active_events();
    for (Unit& u : units_) schedule_next(u);  // an active event makes every compare count again
}

bool HrpwmModel::blanked(const Unit& u, int event, std::uint32_t c) const {
    const auto& r = *u.regs;
    if ((r.GCONR1.raw() & HRPWM_GCONR1_EEFM) == 0) return false;
    const std::uint32_t fltcr = event <= 5 ? r.EEFLTCR1.raw() : r.EEFLTCR2.raw();
    const std::uint32_t mode =
        field(fltcr, HRPWM_EEFLTCR_FM_POS(static_cast<unsigned>(event)), HRPWM_EEFLTCR_FM_FIELD);
    return mode == HRPWM_EEFLTCR_FM_BLANK_U1 && c < value(r.EEFOFFSETAR);
}

void HrpwmModel::set_comparator(int comparator, bool high) {
    if (comparator_high_[static_cast<std::size_t>(comparator)] == high) return;
    comparator_high_[static_cast<std::size_t>(comparator)] = high;
    recompute_active_events();
    // An event that becomes active acts at once (unless blanked); one that ends changes nothing.
    for (Unit& u : units_) {
        if (!u.modelled) continue;
        const auto& r = *u.regs;
        const std::uint32_t c = count_at(u, chip_.now());
        std::uint32_t a = HRPWM_ACT_HOLD, b = HRPWM_ACT_HOLD;
        const std::uint32_t active = active_external_events();
        for (const auto& ce : kComparatorEvents) {
            if (ce.comparator != comparator || ((active >> ce.event) & 1U) == 0 || blanked(u, ce.event, c))
                continue;
            const unsigned pos = HRPWM_PCNR_EXEV_POS(static_cast<unsigned>(ce.event));
            combine(a, field(r.PCNAR2.raw(), pos));
            combine(b, field(r.PCNBR2.raw(), pos));
        }
        apply(u, static_cast<Action>(a), static_cast<Action>(b));
        schedule_next(u);  // the end of a blanking window may now matter
    }
    update_outputs();
}

// ---- period end, phase link, buffers ------------------------------------------------------------

void HrpwmModel::end_period(Unit& u, Ticks t) {
    auto* common = CM_HRPWM_COMMON;
    const std::uint32_t unit_bit = 1U << (u.number - 1);
    const std::uint32_t gb = common->GBCONR.raw();
    const bool enabled = (gb & unit_bit) != 0;  // BTRUnEN sit at bit n-1
    if (u.number == 1) {
        bool single = false;
        if ((gb & HRPWM_COMMON_GBCONR_OSTENU1) != 0) {
            if (enabled && (gb & HRPWM_COMMON_GBCONR_OSTBTRU1) != 0) {
                transfer(u);
                common->GBCONR.set_raw(gb & ~HRPWM_COMMON_GBCONR_OSTBTRU1);
                single = true;
            }
        } else if (enabled) {
            transfer(u);
        }
        if (single) {
            for (Unit& other : units_) {
                if (bfsel(*other.regs) == HRPWM_GCONR1_BFSEL_U1_SINGLE) set_flag(other.number);
                if (other.number != 1 && ((other.regs->BCONR2.raw() & kFollowUnit1Bits) != 0 ||
                                          bfsel(*other.regs) == HRPWM_GCONR1_BFSEL_AFTER_U1_SINGLE))
                    other.follow_unit1 = true;
            }
        }
    } else if (u.follow_unit1) {
        u.follow_unit1 = false;
        if (enabled) transfer(u);
        if (bfsel(*u.regs) == HRPWM_GCONR1_BFSEL_AFTER_U1_SINGLE) set_flag(u.number);
    } else if (enabled && (u.regs->BCONR2.raw() & kFollowUnit1Bits) == 0) {
        transfer(u);
    }
    const std::uint32_t src = bfsel(*u.regs);
    if (src == HRPWM_GCONR1_BFSEL_CNT_PEAK || src == HRPWM_GCONR1_BFSEL_CNT_VALLEY) set_flag(u.number);

    u.swapped = (u.regs->GCONR1.raw() & HRPWM_GCONR1_SWAPEN) != 0;
    if (u.release_pending) {
        u.release_pending = false;
        u.brake_hold = false;
    }
    u.t_zero = t;
    u.done = 0;
}

void HrpwmModel::restart_on_phase(Ticks t) {
    for (Unit& u : units_) {
        if (u.number == 1 || !u.modelled || !u.running) continue;
        const std::uint32_t ph = u.regs->PHSCTL.raw();
        if ((ph & HRPWM_PHSCTL_PHSEN) == 0 || (ph & HRPWM_PHSCTL_PHSSEL) != HRPWM_PHSCTL_PHSSEL_IDX1)
            continue;
        // Its matches at this instant have run already (unit 2's slot comes first); the restart adds
        // the period-end actions.
        act_on_events(u, count_at(u, t), true, false);
        end_period(u, t);
        schedule_next(u);
    }
}

void HrpwmModel::transfer(Unit& u) {
    auto& r = *u.regs;
    const std::uint32_t b1 = r.BCONR1.raw(), b2 = r.BCONR2.raw();
    // The plan reads the active values: it is rebuilt only when a transfer changes one.
    auto copy = [&u](hw::RegCell<std::uint32_t>& active, const hw::RegCell<std::uint32_t>& buffer) {
        if (active.raw() == buffer.raw()) return;
        active.set_raw(buffer.raw());
        invalidate_plan(u);
    };
    if (b1 & HRPWM_BCONR1_BENP) copy(r.HRPERAR, r.HRPERBR);
    if (b1 & HRPWM_BCONR1_BENAE) {
        copy(r.HRGCMAR, r.HRGCMCR);
        copy(r.HRGCMER, r.HRGCMGR);
    }
    if (b1 & HRPWM_BCONR1_BENBF) {
        copy(r.HRGCMBR, r.HRGCMDR);
        copy(r.HRGCMFR, r.HRGCMHR);
    }
    if (b1 & HRPWM_BCONR1_BENSPA) copy(r.SCMAR, r.SCMCR);
    if (b1 & HRPWM_BCONR1_BENSPB) copy(r.SCMBR, r.SCMDR);
    if (b2 & HRPWM_BCONR2_BENEEFOFF) copy(r.EEFOFFSETAR, r.EEFOFFSETBR);
    if (b2 & HRPWM_BCONR2_BENEEFWIN) copy(r.EEFWINAR, r.EEFWINBR);
    if (r.PHSCTL.raw() & HRPWM_PHSCTL_BENPHS) {
        copy(r.PHSCMP1A, r.PHSCMP1B);
        copy(r.PHSCMP2A, r.PHSCMP2B);
        copy(r.PHSCMP3A, r.PHSCMP3B);
        copy(r.PHSCMP4A, r.PHSCMP4B);
        copy(r.PHSCMP5A, r.PHSCMP5B);
    }
}

void HrpwmModel::set_flag(int n) {
    auto& f = CM_HRPWM_COMMON->GBSFLR;
    f.set_raw(f.raw() | (1U << (n - 1)));
}

// ---- start, stop, update ------------------------------------------------------------------------

void HrpwmModel::start(int mask, TraceKind how) {
    for (Unit& u : units_) {
        if (((mask >> (u.number - 1)) & 1) == 0 || u.running) continue;
        chip_.note(how, u.number);
        drop_deferred_trigger(u);
        auto& r = *u.regs;
        u.running = true;
        r.GCONR.set_raw(r.GCONR.raw() | HRPWM_GCONR_START);
        const std::uint32_t from = value(r.UPDAR);
        u.t_zero = chip_.now() - hrpwm_counts(from);
        u.done = from;
        u.swapped = (r.GCONR1.raw() & HRPWM_GCONR1_SWAPEN) != 0;
        apply(u, static_cast<Action>(field(r.PCNAR1.raw(), HRPWM_PCNAR1_STAC_POS)),
              static_cast<Action>(field(r.PCNBR1.raw(), HRPWM_PCNAR1_STAC_POS)));
        schedule_next(u);
    }
    update_outputs();
}

void HrpwmModel::stop(int mask) {
    for (Unit& u : units_) {
        if (((mask >> (u.number - 1)) & 1) == 0) continue;
        chip_.note(TraceKind::HrpwmStop, u.number);
        fire_deferred_trigger(u);  // it came before the stop
        drop_deferred_trigger(u);
        if (!u.running) continue;
        auto& r = *u.regs;
        r.CNTER.set_raw(count_at(u, chip_.now()) & kCountMask);
        u.running = false;
        r.GCONR.set_raw(r.GCONR.raw() & ~HRPWM_GCONR_START);
        apply(u, static_cast<Action>(field(r.PCNAR1.raw(), HRPWM_PCNAR1_STPC_POS)),
              static_cast<Action>(field(r.PCNBR1.raw(), HRPWM_PCNAR1_STPC_POS)));
        schedule_next(u);
    }
    update_outputs();
}

void HrpwmModel::on_start(std::uint32_t& stored, std::uint32_t written) {
    stored = 0;
    start(static_cast<int>(written & 0x3FU), TraceKind::HrpwmSoftwareStart);
}

void HrpwmModel::on_stop(std::uint32_t& stored, std::uint32_t written) {
    stored = 0;
    stop(static_cast<int>(written & 0x3FU));
}

// A software update transfers every enabled buffer of the selected units at once.
void HrpwmModel::on_software_update(std::uint32_t& stored, std::uint32_t written) {
    stored = 0;
    for (Unit& u : units_) {
        if (((written >> (u.number - 1)) & 1U) == 0) continue;
        chip_.note(TraceKind::HrpwmSoftwareUpdate, u.number);
        transfer(u);
        schedule_next(u);
    }
}

// Flags are cleared by writing 0 to them; a 1 leaves a flag as it is.
void HrpwmModel::on_flags_write(std::uint32_t& stored, std::uint32_t written) { stored &= written; }

void HrpwmModel::on_run_request(std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    outputs_reconfigured();
}

template <int N>
void HrpwmModel::on_timing_write(std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    invalidate_plan(unit(N));
    schedule_next(unit(N));
}

template <int N>
void HrpwmModel::on_event_action_write(std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    invalidate_plan(unit(N));
    schedule_next(unit(N));
}

// The swap acts at the next period start, or at once in immediate swap mode.
template <int N>
void HrpwmModel::on_swap_control_write(std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    invalidate_plan(unit(N));
    schedule_next(unit(N));  // the special compare A's trigger enable is part of the plan
    if ((written & HRPWM_GCONR1_SWAPMD) == 0) return;
    unit(N).swapped = (written & HRPWM_GCONR1_SWAPEN) != 0;
    update_outputs();
}

// Linking a unit to an EMB group (or changing the link) puts it in the group's present brake state
// at once: a group braked since before the link brakes the unit from the write on.
template <int N>
void HrpwmModel::on_channel_control_write(std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    Unit& u = unit(N);
    invalidate_plan(u);
    schedule_next(u);
    if (u.modelled) {
        const int group = brake_group(u);
        follow_brake(u, group >= 0 && chip_.protection().group_braked(group));
    }
    outputs_reconfigured();
}

// ---- calibration --------------------------------------------------------------------------------

void HrpwmModel::on_calibration_write(std::uint32_t& stored, std::uint32_t written) {
    constexpr std::uint32_t flags = HRPWM_COMMON_CALCR_CALENF | HRPWM_COMMON_CALCR_ERRF;
    const bool starts = (stored & HRPWM_COMMON_CALCR_CAL) == 0 && (written & HRPWM_COMMON_CALCR_CAL) != 0;
    stored = (written & ~flags) | (stored & written & flags);
    if (starts)
        calibration_polls_left_ = chip_.options().calibration == CalibrationOutcome::Timeout
                                      ? -1
                                      : chip_.options().calibration_polls;
}

std::uint32_t HrpwmModel::on_calibration_read(std::uint32_t stored) {
    if (calibration_polls_left_ < 0) return stored;
    if (--calibration_polls_left_ > 0) return stored;
    calibration_polls_left_ = -1;
    std::uint32_t done = stored | HRPWM_COMMON_CALCR_CALENF;
    if (chip_.options().calibration == CalibrationOutcome::Error) done |= HRPWM_COMMON_CALCR_ERRF;
    CM_HRPWM_COMMON->CALCR.set_raw(done);
    return done;
}

// ---- brake and outputs --------------------------------------------------------------------------

// The EMB group a unit's channels follow, -1 when its brake output is normal (no brake action).
int HrpwmModel::brake_group(const Unit& u) const {
    const std::uint32_t a1 = u.regs->PCNAR1.raw();
    if (field(a1, HRPWM_PCNAR1_EMBCA_POS) == HRPWM_EMBC_NORMAL) return -1;
    return static_cast<int>(field(a1, HRPWM_PCNAR1_EMBSA_POS, 0x7U));
}

void HrpwmModel::follow_brake(Unit& u, bool braked) {
    if (braked) {
        u.brake_hold = true;
        u.release_pending = false;
    } else if (u.brake_hold) {
        const bool immediate =
            field(u.regs->PCNAR1.raw(), HRPWM_PCNAR1_EMBRA_POS) == HRPWM_EMBR_IMMED || !u.running;
        if (immediate)
            u.brake_hold = false;
        else
            u.release_pending = true;  // valley and peak both fall on the period end
    }
}

void HrpwmModel::set_brake(int group, bool braked) {
    for (Unit& u : units_)
        if (u.modelled && brake_group(u) == group) follow_brake(u, braked);
    update_outputs();
}

// The brake level of a held unit's channels, from the levels after the swap.
void HrpwmModel::braked_levels(const Unit& u, bool& pin_a, bool& pin_b) {
    const auto& r = *u.regs;
    auto braked_level = [](std::uint32_t reg, bool level) {
        switch (field(reg, HRPWM_PCNAR1_EMBCA_POS)) {
            case HRPWM_EMBC_LOW:
            case HRPWM_EMBC_HIZ: return false;
            case HRPWM_EMBC_HIGH: return true;
            default: return level;
        }
    };
    pin_a = braked_level(r.PCNAR1.raw(), pin_a);
    pin_b = braked_level(r.PCNBR1.raw(), pin_b);
}

void HrpwmModel::recompute_enables() {
    const std::uint32_t run = CM_HRPWM_COMMON->SSTARUNR2.raw(), routed = CM_GPIO->HRPWM.raw();
    for (Unit& u : units_) {
        const unsigned ch = 2U * static_cast<unsigned>(u.number - 1);
        auto enabled = [&](std::uint32_t pcn, unsigned bit) {
            return (pcn & HRPWM_PCNAR1_OUTENA) != 0 && ((run >> bit) & 1U) != 0 &&
                   ((routed >> bit) & 1U) != 0;
        };
        u.enabled_a = enabled(u.regs->PCNAR1.raw(), ch);
        u.enabled_b = enabled(u.regs->PCNBR1.raw(), ch + 1);
    }
}

void HrpwmModel::update_outputs() {
    pin_levels(unit(1), pins_.phase_a_ch_a, pins_.phase_a_ch_b);
    pin_levels(unit(2), pins_.phase_b_ch_a, pins_.phase_b_ch_b);
    pin_levels(unit(5), pins_.slow_ch_a, pins_.slow_ch_b);
    const GateOutputs g = pins_;  // a nested hand-over may change pins_ meanwhile
    chip_.gates_changed(g);
}

// Only `u` moved (its own counter event): the other units' pins are as last worked out.
void HrpwmModel::update_outputs(Unit& u) {
    if (u.number == 1) pin_levels(u, pins_.phase_a_ch_a, pins_.phase_a_ch_b);
    if (u.number == 2) pin_levels(u, pins_.phase_b_ch_a, pins_.phase_b_ch_b);
    if (u.number == 5) pin_levels(u, pins_.slow_ch_a, pins_.slow_ch_b);
    const GateOutputs g = pins_;
    chip_.gates_changed(g);
}

void HrpwmModel::outputs_reconfigured() {
    recompute_enables();
    update_outputs();
}

void HrpwmModel::state(state::StateArchive& ar) {
    for (Unit& u : units_) {
        if (ar.loading()) drop_deferred_trigger(u);  // the chip's count follows the loaded ones
        ar(u.running, u.t_zero, u.done, u.next, u.wave_a, u.wave_b, u.swapped, u.brake_hold,
           u.release_pending, u.follow_unit1, u.enabled_a, u.enabled_b);
        Ticks deferred = u.deferred_trigger;
        ar(deferred);
        if (ar.loading() && deferred != kNever) defer_trigger(u, deferred);
    }
    ar(comparator_high_, calibration_polls_left_, active_events_);
    ar.raw(pins_);
    if (ar.loading()) {
        for (Unit& u : units_) invalidate_plan(u);  // worked out again from the restored registers
        deferred_changed();
    }
}

}  // namespace varnix::chip
