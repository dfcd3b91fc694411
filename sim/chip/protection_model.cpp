/*
 * Turns analog levels, port inputs, a low supply and software requests into PWM brakes and
 * interrupts. Each comparator goes from the raw comparison through polarity and a digital filter
 * to out_high, which feeds the HRPWM (comparators 1 and 2) and the brake groups. For a group,
 * update_sources writes flags and live state into STAT, update_brake derives the brake from STAT,
 * and raise_requested then pends the interrupts asked for. The configuration handlers store the
 * written value first, because everything after them reads the register cells.
 */
#include "protection_model.h"

#include <algorithm>

#include "hc32f334_device.h"
#include "hrpwm_model.h"

namespace varnix::chip {
namespace {

constexpr double kReferenceMillivolts = 3300.0;
constexpr double kFullScaleCounts = 4096.0;
constexpr int kFilterSamples = 3;

CM_CMP_TypeDef* cmp_regs(int n) { return n == 1 ? CM_CMP1 : n == 2 ? CM_CMP2 : CM_CMP3; }
CM_EMB_TypeDef* emb_regs(int g) {
    switch (g) {
        case 0: return CM_EMB0;
        case 1: return CM_EMB1;
        case 2: return CM_EMB2;
        default: return CM_EMB3;
    }
}

constexpr std::uint32_t kFlagMask = EMB_STAT_PORTINF1 | EMB_STAT_PORTINF2 | EMB_STAT_PORTINF3 |
                                    EMB_STAT_PORTINF4 | EMB_STAT_PWMSF | EMB_STAT_CMPF | EMB_STAT_SYSF;

}  // namespace

ProtectionModel::ProtectionModel(Chip& chip, RegisterBinding& binding) : chip_(chip) {
    const AnalogInput inputs[3] = {AnalogInput::PhaseACurrent, AnalogInput::PhaseBCurrent, AnalogInput::Bus};
    const Chip::Slot slots[3] = {Chip::kCmp1, Chip::kCmp2, Chip::kCmp3};
    for (int n = 1; n <= 3; ++n) {
        Comparator& c = cmp(n);
        c.regs = cmp_regs(n);
        c.input = inputs[n - 1];
        c.slot = slots[n - 1];
    }
    // The handlers are templates on the comparator number, so the number has to arrive as a type.
    // All five configuration cells share one handler: a write to any of them works the comparator
    // out again.
    auto bind_cmp = [&]<int N>(std::integral_constant<int, N>) {
        auto* r = cmp_regs(N);
        for (auto* cell : {&r->MDR, &r->FIR, &r->OCR, &r->PMSR, &r->HYSR})
            binding.on_write<&ProtectionModel::on_comparator_config<N>>(*cell, this);
    };
    bind_cmp(std::integral_constant<int, 1>{});
    bind_cmp(std::integral_constant<int, 2>{});
    bind_cmp(std::integral_constant<int, 3>{});
    binding.on_write<&ProtectionModel::on_dac_write>(CM_DAC1->DADR1, this);
    binding.on_write<&ProtectionModel::on_dac_write>(CM_DAC1->DADR2, this);
    binding.on_write<&ProtectionModel::on_dac_write>(CM_DAC1->DACR, this);
    auto bind_group = [&]<int G>(std::integral_constant<int, G>) {
        auto* r = emb_regs(G);
        groups_[G].regs = r;
        binding.on_write<&ProtectionModel::on_software_brake<G>>(r->SOE, this);
        binding.on_write<&ProtectionModel::on_flag_clear<G>>(r->STATCLR, this);
        binding.on_write<&ProtectionModel::on_brake_config<G>>(r->CTL1, this);
        binding.on_write<&ProtectionModel::on_brake_config<G>>(r->RLSSEL, this);
    };
    bind_group(std::integral_constant<int, 0>{});
    bind_group(std::integral_constant<int, 1>{});
    bind_group(std::integral_constant<int, 2>{});
    bind_group(std::integral_constant<int, 3>{});
    chip.set_event_handler(
        Chip::kCmp1, [](void* m, Ticks) { static_cast<ProtectionModel*>(m)->on_filter_elapsed(1); }, this);
    chip.set_event_handler(
        Chip::kCmp2, [](void* m, Ticks) { static_cast<ProtectionModel*>(m)->on_filter_elapsed(2); }, this);
    chip.set_event_handler(
        Chip::kCmp3, [](void* m, Ticks) { static_cast<ProtectionModel*>(m)->on_filter_elapsed(3); }, this);
}

// ---- comparators --------------------------------------------------------------------------------

bool ProtectionModel::enabled(const Comparator& c) const {
    return (c.regs->MDR.raw() & CMP_MDR_CENB) != 0 && (c.regs->OCR.raw() & CMP_OCR_COEN) != 0;
}

// Comparators 1 and 2 share DADR1, comparator 3 has DADR2. The 12-bit value is compared directly
// with analog_counts, without conversion.
double ProtectionModel::reference_counts(int n) const {
    return static_cast<double>((n == 3 ? CM_DAC1->DADR2.raw() : CM_DAC1->DADR1.raw()) & 0xFFFU);
}

double ProtectionModel::hysteresis_counts(const Comparator& c) const {
    // Each step of HYS is 10 mV: a value of 2 gives 20 mV, or 20 / 3300 * 4096 = about 24.8 counts
    // for the whole band.
    const double mv = 10.0 * static_cast<double>(c.regs->HYSR.raw() & CMP_HYSR_HYS);
    return mv / kReferenceMillivolts * kFullScaleCounts;
}

Ticks ProtectionModel::filter_delay(const Comparator& c) const {
    const unsigned fcks = c.regs->FIR.raw() & CMP_FIR_FCKS;
    if (fcks == 0) return Ticks{};
    // Three samples at a clock that halves with each step of FCKS: FCKS 3 gives 3 * 4 = 12 PCLK
    // cycles. FCKS 0 means no filter and was handled above.
    return pclk_cycles(kFilterSamples * (std::int64_t{1} << (fcks - 1)));
}

// Compares the input with the reference as the registers stand now. A disabled comparator drops
// its raw state and any change waiting in the filter, and its output goes low at once, whatever
// the polarity bit says. The watches are rebuilt in both cases, since the thresholds or the set of
// enabled comparators may have changed.
void ProtectionModel::reevaluate(int n) {
    Comparator& c = cmp(n);
    if (!enabled(c)) {
        c.raw_high = false;
        c.change_pending = false;
        chip_.schedule(c.slot, kNever);
        set_output(n, false);
    } else {
        // Must come before the reading, so that the analog value belongs to the present instant.
        chip_.sync_environment();
        const double v = chip_.environment().analog_counts(c.input);
        const double ref = reference_counts(n);
        // Half the band lies on each side: with a reference of 2000 and a half of 12, the state
        // goes high above 2012 and low below 1988.
        const double half = hysteresis_counts(c) / 2.0;
        // Inside the hysteresis band the comparator keeps its state.
        if (c.raw_high ? v < ref - half : v > ref + half) {
            c.raw_high = !c.raw_high;
            raw_changed(n, chip_.now());
        }
    }
    rebuild_watches();
}

// Takes a new raw state through polarity and filter. `at` is the instant of the crossing, from
// which the filter time counts, so it need not be the present one.
void ProtectionModel::raw_changed(int n, Ticks at) {
    Comparator& c = cmp(n);
    const bool inverted = (c.regs->OCR.raw() & CMP_OCR_COPS) != 0;
    const bool target = c.raw_high != inverted;
    if (target == c.out_high) {  // back before the filter let it through
        c.change_pending = false;
        chip_.schedule(c.slot, kNever);
        return;
    }
    const Ticks delay = filter_delay(c);
    if (delay == Ticks{}) {
        set_output(n, target);
        return;
    }
    // Only one change can wait per comparator: a further raw change brings the target back to
    // out_high and cancels it above.
    c.change_pending = true;
    chip_.schedule(c.slot, at + delay);
}

void ProtectionModel::on_filter_elapsed(int n) {
    Comparator& c = cmp(n);
    chip_.schedule(c.slot, kNever);
    if (!c.change_pending) return;
    c.change_pending = false;
    // A change waits only when the target differs from out_high, so inverting the output gives the
    // target without storing it.
    set_output(n, !c.out_high);
}

// The one place where out_high changes, so the CMON bit, the HRPWM and the brake groups stay in
// step with it. An unchanged level returns early and causes no new flags or interrupts.
void ProtectionModel::set_output(int n, bool high) {
    Comparator& c = cmp(n);
    if (c.out_high == high) return;
    c.out_high = high;
    auto& mdr = c.regs->MDR;
    mdr.set_raw(static_cast<std::uint8_t>(high ? (mdr.raw() | CMP_MDR_CMON) : (mdr.raw() & ~CMP_MDR_CMON)));
    if (n <= 2) chip_.hrpwm().set_comparator(n, high);
    // Any group may have this comparator enabled in CTL1, so all four are brought up to date
    // before interrupts are raised.
    for (int g = 0; g < 4; ++g) update_sources(g);
    raise_requested();
}

// Lists, for each enabled comparator, the one threshold that would change its raw state. Entries
// are packed without gaps, so watch_comparator_ leads from an index back to the comparator: with
// only 1 and 3 enabled, index 1 means comparator 3.
void ProtectionModel::rebuild_watches() {
    watch_count_ = 0;
    // One second is the upper bound and stays in place when no comparator is enabled.
    shortest_filter_ = kTicksPerSecond;
    for (int n = 1; n <= 3; ++n) {
        const Comparator& c = cmp(n);
        if (!enabled(c)) continue;
        const double half = hysteresis_counts(c) / 2.0;
        const double ref = reference_counts(n);
        watches_[static_cast<std::size_t>(watch_count_)] =
            ComparatorWatch{c.input, c.raw_high ? ref - half : ref + half, !c.raw_high};
        watch_comparator_[static_cast<std::size_t>(watch_count_)] = n;
        ++watch_count_;
        shortest_filter_ = std::min(shortest_filter_, filter_delay(c));
    }
    chip_.watches_changed(shortest_filter_);
}

// The index refers to the list of the last rebuild. A watch covers just the edge that leaves the
// present state, so reaching it always toggles raw_high; the rebuild then watches the opposite
// threshold, for example 1988 after a rise through 2012.
void ProtectionModel::on_crossing(int watch_index, Ticks at) {
    const int n = watch_comparator_[static_cast<std::size_t>(watch_index)];
    Comparator& c = cmp(n);
    c.raw_high = !c.raw_high;
    raw_changed(n, at);
    rebuild_watches();
}

template <int N>
void ProtectionModel::on_comparator_config(std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    reevaluate(N);
    // The output level bit (MDR.CMON) is the comparator's own, whatever was written.
    auto& mdr = cmp(N).regs->MDR;
    const auto without = static_cast<std::uint8_t>(mdr.raw() & ~CMP_MDR_CMON);
    mdr.set_raw(cmp(N).out_high ? static_cast<std::uint8_t>(without | CMP_MDR_CMON) : without);
}

void ProtectionModel::on_dac_write(std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    // The handler isn't told which cell was written, so all three comparators are worked out
    // again.
    for (int n = 1; n <= 3; ++n) reevaluate(n);
}

// ---- emergency brake ----------------------------------------------------------------------------

void ProtectionModel::poll_port_inputs() {
    Environment& env = chip_.environment();
    const bool p3 = env.emb_port_input(EmbPort::Port3);
    const bool p4 = env.emb_port_input(EmbPort::Port4);
    if (p3 == port3_high_ && p4 == port4_high_) return;
    port3_high_ = p3;
    port4_high_ = p4;
    for (int g = 0; g < 4; ++g) update_sources(g);
    raise_requested();
}

void ProtectionModel::set_supply_low(bool low) {
    if (low == supply_low_) return;
    supply_low_ = low;
    for (int g = 0; g < 4; ++g) update_sources(g);
    raise_requested();
}

// Live state of each source (bits 8 above its flag), new flags for sources that became active.
void ProtectionModel::update_sources(int g) {
    Group& grp = groups_[static_cast<std::size_t>(g)];
    auto& r = *grp.regs;
    const std::uint32_t ctl = r.CTL1.raw();
    std::uint32_t state = 0;
    const bool cmp_active = ((ctl & EMB_CTL1_CMPEN1) != 0 && cmp(1).out_high) ||
                            ((ctl & EMB_CTL1_CMPEN2) != 0 && cmp(2).out_high) ||
                            ((ctl & EMB_CTL1_CMPEN3) != 0 && cmp(3).out_high);
    if (cmp_active) state |= EMB_STAT_CMPF;
    if ((ctl & EMB_CTL1_PVDEN) != 0 && supply_low_) state |= EMB_STAT_SYSF;
    // A port is active when its level differs from its INVSEL bit: high when the bit is 0, low
    // when it is 1.
    if ((ctl & EMB_CTL1_PORTINEN3) != 0 && port3_high_ != ((ctl & EMB_CTL1_INVSEL3) != 0))
        state |= EMB_STAT_PORTINF3;
    if ((ctl & EMB_CTL1_PORTINEN4) != 0 && port4_high_ != ((ctl & EMB_CTL1_INVSEL4) != 0))
        state |= EMB_STAT_PORTINF4;
    const std::uint32_t stat = r.STAT.raw();
    const std::uint32_t old_state = (stat >> EMB_STAT_STATE_SHIFT) & kFlagMask;
    // Only a source that was inactive in the last STAT sets its flag. A flag cleared while its
    // source stays active therefore doesn't come back until the source has gone away and returned.
    // Enabling a source that is already active counts as a rise too.
    const std::uint32_t rising = state & ~old_state;
    const std::uint32_t flags = (stat & kFlagMask) | rising;
    r.STAT.set_raw(flags | (state << EMB_STAT_STATE_SHIFT));
    if ((rising & r.INTEN.raw()) != 0) request_interrupt(g);
    // Needs the STAT value just written, from which it takes both flags and state.
    update_brake(g);
}

void ProtectionModel::update_brake(int g) {
    Group& grp = groups_[static_cast<std::size_t>(g)];
    auto& r = *grp.regs;
    const std::uint32_t stat = r.STAT.raw();
    const std::uint32_t flags = stat & kFlagMask;
    const std::uint32_t state = (stat >> EMB_STAT_STATE_SHIFT) & kFlagMask;
    // An active source brakes whatever its release condition; one released on flag zero also holds
    // the brake, once it has been active, until software clears its flag.
    const std::uint32_t release_on_state = r.RLSSEL.raw();
    // Take CMPF set with the comparator inactive again: if its RLSSEL bit is 0 the flag still
    // holds the brake, if it is 1 the brake is released.
    const std::uint32_t holding = state | (flags & ~release_on_state);
    const bool braked = (r.SOE.raw() & EMB_SOE_SOE) != 0 || holding != 0;
    // The HRPWM hears of changes only, so a second source joining an existing brake has no effect
    // there.
    if (braked == grp.braked) return;
    grp.braked = braked;
    chip_.hrpwm().set_brake(g, braked);
}

// Pends the interrupt of each group in requested_, lowest group first. INTC slots are routed by
// the firmware, so each of the 16 is checked for the group's source, and every slot that selects
// it is pended.
void ProtectionModel::raise_requested() {
    while (requested_ != 0) {
        const int g = __builtin_ctz(requested_);
        // The bit goes before the pend, so a request made for the same group in the meantime is
        // served by another pass of the loop.
        requested_ &= requested_ - 1;
        const auto source = static_cast<std::uint32_t>(INTC_SEL_SRC_EMB_GR0) + static_cast<std::uint32_t>(g);
        for (int slot = 0; slot < 16; ++slot)
            if ((CM_INTC->SEL[slot].raw() & INTC_SEL_INTSEL) == source) chip_.pend_interrupt(slot);
    }
}

template <int G>
void ProtectionModel::on_software_brake(std::uint32_t& stored, std::uint32_t written) {
    // Read before the cell is overwritten, so that only a real change of the brake bit is noted in
    // the trace.
    const bool before = (stored & EMB_SOE_SOE) != 0;
    stored = written;
    const bool after = (stored & EMB_SOE_SOE) != 0;
    if (before != after) chip_.note(TraceKind::SoftwareBrake, G, after);
    update_brake(G);
}

// Writing 1 clears a flag; the live state stays.
template <int G>
void ProtectionModel::on_flag_clear(std::uint32_t& stored, std::uint32_t written) {
    stored = 0;
    auto& stat = groups_[G].regs->STAT;
    // The mask keeps written bits from reaching the live state above the flags. Clearing the last
    // holding flag may release the brake.
    stat.set_raw(stat.raw() & ~(written & kFlagMask));
    update_brake(G);
}

template <int G>
void ProtectionModel::on_brake_config(std::uint32_t& stored, std::uint32_t written) {
    stored = written;
    // Either register can change the brake at once: CTL1 through the enabled sources, RLSSEL
    // through the flags that still hold it.
    update_sources(G);
    raise_requested();
}

// Archives the changing members only; register pointers, analog inputs and event slots are set by
// the constructor.
void ProtectionModel::state(state::StateArchive& ar) {
    for (Comparator& c : comparators_) ar(c.raw_high, c.out_high, c.change_pending);
    for (Group& g : groups_) ar(g.braked);
    for (ComparatorWatch& w : watches_) ar.raw(w);
    ar(watch_comparator_, watch_count_, shortest_filter_, requested_, supply_low_, port3_high_, port4_high_);
}

}  // namespace varnix::chip
