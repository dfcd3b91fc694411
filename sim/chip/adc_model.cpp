#include "adc_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "hc32f334_device.h"

namespace varnix::chip {
namespace {

CM_ADC_TypeDef* adc_regs(int n) { return n == 1 ? CM_ADC1 : n == 2 ? CM_ADC2 : CM_ADC3; }

hw::RegCell<std::uint16_t>& data_register(CM_ADC_TypeDef& r, int ch) {
    hw::RegCell<std::uint16_t>* drs[kAdcChannelCount] = {&r.DR0, &r.DR1, &r.DR2, &r.DR3, &r.DR4,  &r.DR5,
                                                         &r.DR6, &r.DR7, &r.DR8, &r.DR9, &r.DR10, &r.DR11};
    return *drs[ch];
}

std::uint32_t sampling_cycles(const CM_ADC_TypeDef& r, int ch) {
    const hw::RegCell<std::uint8_t>* sstr[kAdcChannelCount] = {&r.SSTR0, &r.SSTR1, &r.SSTR2,  &r.SSTR3,
                                                               &r.SSTR4, &r.SSTR5, &r.SSTR6,  &r.SSTR7,
                                                               &r.SSTR8, &r.SSTR9, &r.SSTR10, &r.SSTR11};
    return sstr[ch]->raw();
}

std::uint32_t mux_input(const CM_ADC_TypeDef& r, int ch) {
    const hw::RegCell<std::uint16_t>* mux[4] = {&r.CHMUXR0, &r.CHMUXR1, &r.CHMUXR2, &r.CHMUXR3};
    return (mux[ch / 4]->raw() >> (ADC_CHMUXR_CH_WIDTH * static_cast<unsigned>(ch % 4))) & ADC_CHMUXR_CH_MASK;
}

std::uint32_t trigger_selection(int n) {
    const auto& aos = *CM_AOS;
    const std::uint32_t sel = n == 1   ? aos.ADC1_TRGSEL0.raw()
                              : n == 2 ? aos.ADC2_TRGSEL0.raw()
                                       : aos.ADC3_TRGSEL0.raw();
    return sel & AOS_TRGSEL_TRGSEL;
}

// To the nearest code, halves away from zero (as std::lround): the whole part by truncation (the
// value is positive) and the fraction, exact by subtraction, decides.
std::uint16_t quantise(double counts) {
    if (!(counts > 0.0)) return 0;
    if (counts >= 4095.0) return 4095;
    const auto whole = static_cast<std::uint16_t>(counts);
    return static_cast<std::uint16_t>(whole + (counts - whole >= 0.5 ? 1 : 0));
}

}  // namespace

AdcModel::AdcModel(Chip& chip, RegisterBinding& binding) : chip_(chip) {
    for (int n = 1; n <= 3; ++n) {
        Unit& u = adc(n);
        u.regs = adc_regs(n);
        for (int ch = 0; ch < kAdcChannelCount; ++ch)
            u.data[static_cast<std::size_t>(ch)] = &data_register(*u.regs, ch);
        u.slot = n == 1 ? Chip::kAdc1 : n == 2 ? Chip::kAdc2 : Chip::kAdc3;
        u.sampled_at.fill(kNever);
    }
    lazy_ = chip.environment().keeps_past();
    follows_time_alone_ = lazy_ && chip.environment().follows_time_alone();
    auto bind_unit = [&]<int N, int... Ch>(std::integral_constant<int, N>,
                                           std::integer_sequence<int, Ch...>) {
        CM_ADC_TypeDef& r = *adc_regs(N);
        binding.on_write<&AdcModel::on_software_start<N>>(r.STR, this);
        (binding.on_read<&AdcModel::on_data_read<N, Ch>>(data_register(r, Ch), this), ...);
        binding.on_write<&AdcModel::on_trigger_config_write>(r.TRGSR, this);
        binding.on_write<&AdcModel::on_layout_write<N>>(r.CHSELRA, this);
        for (auto* mux : {&r.CHMUXR0, &r.CHMUXR1, &r.CHMUXR2, &r.CHMUXR3})
            binding.on_write<&AdcModel::on_layout_write<N>>(*mux, this);
        for (auto* sstr : {&r.SSTR0, &r.SSTR1, &r.SSTR2, &r.SSTR3, &r.SSTR4, &r.SSTR5, &r.SSTR6, &r.SSTR7,
                           &r.SSTR8, &r.SSTR9, &r.SSTR10, &r.SSTR11})
            binding.on_write<&AdcModel::on_layout_write<N>>(*sstr, this);
    };
    for (auto* sel : {&CM_AOS->ADC1_TRGSEL0, &CM_AOS->ADC2_TRGSEL0, &CM_AOS->ADC3_TRGSEL0})
        binding.on_write<&AdcModel::on_trigger_config_write>(*sel, this);
    bind_unit(std::integral_constant<int, 1>{}, std::make_integer_sequence<int, kAdcChannelCount>{});
    bind_unit(std::integral_constant<int, 2>{}, std::make_integer_sequence<int, kAdcChannelCount>{});
    bind_unit(std::integral_constant<int, 3>{}, std::make_integer_sequence<int, kAdcChannelCount>{});
    chip.set_event_handler(
        Chip::kAdc1, [](void* m, Ticks t) { static_cast<AdcModel*>(m)->on_sample(1, t); }, this);
    chip.set_event_handler(
        Chip::kAdc2, [](void* m, Ticks t) { static_cast<AdcModel*>(m)->on_sample(2, t); }, this);
    chip.set_event_handler(
        Chip::kAdc3, [](void* m, Ticks t) { static_cast<AdcModel*>(m)->on_sample(3, t); }, this);
}

std::optional<AnalogInput> AdcModel::input_of(int unit, int channel) const {
    const std::uint32_t in = mux_input(*adc(unit).regs, channel);
    switch (unit) {
        case 1:
            if (in == 11) return AnalogInput::PhaseACurrent;  // PC1
            if (in == 14) return AnalogInput::LineN;          // PC4
            break;
        case 2:
            if (in == 12) return AnalogInput::PhaseBCurrent;  // PC2
            if (in == 15) return AnalogInput::LineL;          // PC5
            break;
        default:
            if (in == 9) return AnalogInput::Bus;  // PB1
            break;
    }
    return std::nullopt;
}

// Channel selection, input multiplexer and sampling times: the sequence is laid out again at the
// next trigger.
template <int N>
void AdcModel::on_layout_write(std::uint32_t& stored, std::uint32_t written) {
    chip_.settle_deferred_triggers();  // a sequence triggered before keeps its layout
    stored = written;
    adc(N).layout_dirty = true;
}

// Each channel samples from the end of the previous conversion (the first from the trigger).
const AdcModel::Layout& AdcModel::layout(Unit& u) {
    if (!u.layout_dirty) return u.layouts[static_cast<std::size_t>(u.layout)];
    const Sequence* last = kept(u, u.last_serial);
    u.layout = last != nullptr ? 1 - last->layout : u.layout;
    u.layout_dirty = false;
    Layout& l = u.layouts[static_cast<std::size_t>(u.layout)];
    const CM_ADC_TypeDef& r = *u.regs;
    const Ticks clock = chip_.options().adc_clock_cycle;
    const std::uint32_t sel = r.CHSELRA.raw();
    l = Layout{};
    l.position.fill(-1);
    Ticks window{};
    for (int ch = 0; ch < kAdcChannelCount; ++ch) {
        if (((sel >> ch) & 1U) == 0) continue;
        const auto pos = static_cast<std::size_t>(l.length++);
        const std::optional<AnalogInput> in = input_of(unit_number(u), ch);
        l.order[pos] = static_cast<std::uint8_t>(ch);
        l.position[static_cast<std::size_t>(ch)] = static_cast<std::int8_t>(pos);
        l.input[pos] = in ? static_cast<std::int8_t>(*in) : std::int8_t{-1};
        l.sampled[pos] = window + clock * sampling_cycles(r, ch);
        l.ready[pos] = l.sampled[pos] + clock * kAdcConversionCycles;
        window = l.ready[pos];
    }
    return l;
}

// The event each unit's sequence A starts on (kNoTrigger when its hardware trigger is off), worked
// out again after a write to TRGSR or the event selection.
void AdcModel::on_trigger_config_write(std::uint32_t& stored, std::uint32_t written) {
    chip_.settle_deferred_triggers();
    stored = written;
    triggers_valid_ = false;
}

void AdcModel::trigger(unsigned event_number, Ticks at) {
    if (!triggers_valid_) {
        for (int n = 1; n <= 3; ++n) {
            const std::uint32_t trg = adc(n).regs->TRGSR.raw();
            const bool on = (trg & ADC_TRGSR_TRGENA) != 0 && (trg & ADC_TRGSR_TRGSELA_0) != 0;
            adc(n).trigger_event = on ? trigger_selection(n) : kNoTrigger;
        }
        triggers_valid_ = true;
    }
    for (int n = 1; n <= 3; ++n)
        if (adc(n).trigger_event == event_number) start_sequence(n, at);
}

template <int N>
void AdcModel::on_software_start(std::uint32_t& stored, std::uint32_t written) {
    stored = 0;
    chip_.settle_deferred_triggers();
    if ((written & ADC_STR_STRT) != 0) start_sequence(N, chip_.now());
}

void AdcModel::start_sequence(int n, Ticks now) {
    Unit& u = adc(n);
    if (u.busy || now < u.busy_until) {
        ++u.missed;
        return;
    }
    // An injection sees every conversion in order, at its instant: its sequences run eagerly.
    const bool lazy = lazy_ && chip_.adc_injection() == nullptr;
    // The unit is idle, so every earlier conversion is complete: what the sequences about to be
    // forgotten show goes into the data registers.
    if (!lazy || u.layout_dirty || u.layouts_differ) settle_lazy(u, !lazy);
    if (lazy && u.eager_results) {
        for (int ch = 0; ch < kAdcChannelCount; ++ch) commit(u, ch);
        u.eager_results = false;
    }
    const Layout& l = layout(u);
    if (l.length == 0) return;
    ++u.sequences;
    u.busy_until = now + l.ready[static_cast<std::size_t>(l.length - 1)];  // completes on its own
    if (lazy) {
        const std::uint64_t serial = ++u.last_serial;
        const Sequence* last = kept(u, serial - 1);
        u.layouts_differ = last != nullptr && last->layout != u.layout;
        u.sequences_kept[serial % 2] = Sequence{serial, now, u.layout};
        unresolved_from_ = std::min(unresolved_from_, now + l.sampled[0]);
        return;
    }
    u.position = 0;
    u.trigger_at = now;
    u.busy = true;
    schedule_sample(u);
}

const AdcModel::Sequence* AdcModel::kept(const Unit& u, std::uint64_t serial) const {
    const Sequence& s = u.sequences_kept[serial % 2];
    return serial != 0 && s.serial == serial ? &s : nullptr;
}

// A register shows the newest conversion of its channel complete now: of the last sequence, or
// else of the one before (complete when the last one started).
const AdcModel::Sequence* AdcModel::shown(const Unit& u, int ch) const {
    const Sequence* last = kept(u, u.last_serial);
    if (last == nullptr) return nullptr;
    const auto c = static_cast<std::size_t>(ch);
    const Layout& l = u.layouts[static_cast<std::size_t>(last->layout)];
    const int pos = l.position[c];
    if (pos >= 0 && chip_.now() >= last->t0 + l.ready[static_cast<std::size_t>(pos)]) return last;
    const Sequence* before = kept(u, u.last_serial - 1);
    if (before != nullptr && u.layouts[static_cast<std::size_t>(before->layout)].position[c] >= 0)
        return before;
    return nullptr;
}

std::uint16_t AdcModel::code_of(Unit& u, const Sequence& s, int ch) {
    const auto c = static_cast<std::size_t>(ch);
    Code& code = u.codes[s.serial % 2][c];
    if (code.serial == s.serial) return code.code;
    const Layout& l = u.layouts[static_cast<std::size_t>(s.layout)];
    const auto pos = static_cast<std::size_t>(l.position[c]);
    code = Code{s.serial, 0};
    if (l.input[pos] >= 0) {
        const Ticks sampled = s.t0 + l.sampled[pos];
        if (sampled > chip_.environment_time()) chip_.sync_environment();
        code.code = quantise(chip_.environment().analog_counts_at(static_cast<AnalogInput>(l.input[pos]),
                                                                  to_seconds(sampled)));
    }
    return code.code;
}

// Before a new sequence replaces the one before the last (or, with `all`, before the unit runs a
// sequence eagerly): results only they show go into the data registers, resolved now.
void AdcModel::settle_lazy(Unit& u, bool all) {
    const Sequence* last = kept(u, u.last_serial);
    if (last == nullptr) return;
    const Sequence* before = kept(u, u.last_serial - 1);
    const Layout& ll = u.layouts[static_cast<std::size_t>(last->layout)];
    if (all) {
        for (int ch = 0; ch < kAdcChannelCount; ++ch) {
            const Sequence* s = shown(u, ch);
            if (s == nullptr) continue;
            const Layout& l = u.layouts[static_cast<std::size_t>(s->layout)];
            const auto c = static_cast<std::size_t>(ch);
            u.data[c]->set_raw(code_of(u, *s, ch));
            u.sampled_at[c] = s->t0 + l.sampled[static_cast<std::size_t>(l.position[c])];
        }
        u.sequences_kept = {};
        return;
    }
    if (before == nullptr || before->layout == last->layout) return;  // the last one shows it all
    const Layout& lb = u.layouts[static_cast<std::size_t>(before->layout)];
    for (int pos = 0; pos < lb.length; ++pos) {
        const int ch = lb.order[static_cast<std::size_t>(pos)];
        const auto c = static_cast<std::size_t>(ch);
        if (ll.position[c] >= 0) continue;
        u.data[c]->set_raw(code_of(u, *before, ch));
        u.sampled_at[c] = before->t0 + lb.sampled[static_cast<std::size_t>(pos)];
    }
}

// A sample at the present instant is taken once the events before its own (in slot order) have
// run, as the event would have been.
bool AdcModel::taken(const Unit& u, Ticks sampled) const {
    const Ticks now = chip_.now();
    return sampled < now || (sampled == now && chip_.current_slot() > u.slot);
}

// Each kept sequence remembers how far (in its ascending sampling instants) it has been resolved, so
// only samples taken since the last call are looked at; with none taken since, nothing is.
void AdcModel::resolve_taken() {
    if (unresolved_from_ > chip_.now()) return;
    Ticks next = kNever;
    for (Unit& u : units_)
        for (const std::uint64_t serial : {u.last_serial - 1, u.last_serial}) {
            Sequence* s = kept(u, serial);
            if (s == nullptr) continue;
            const Layout& l = u.layouts[static_cast<std::size_t>(s->layout)];
            int pos = s->resolved;
            for (; pos < l.length; ++pos) {
                const Ticks sampled = s->t0 + l.sampled[static_cast<std::size_t>(pos)];
                if (!taken(u, sampled)) {  // ascending instants
                    next = std::min(next, sampled);
                    break;
                }
                code_of(u, *s, l.order[static_cast<std::size_t>(pos)]);
            }
            s->resolved = pos;
        }
    unresolved_from_ = next;
}

Ticks AdcModel::last_sample_time(int n, int channel) {
    chip_.settle_deferred_triggers();
    const Unit& u = adc(n);
    const auto c = static_cast<std::size_t>(channel);
    for (const std::uint64_t serial : {u.last_serial, u.last_serial - 1}) {
        const Sequence* s = kept(u, serial);
        if (s == nullptr) continue;
        const Layout& l = u.layouts[static_cast<std::size_t>(s->layout)];
        if (l.position[c] < 0) continue;
        const Ticks sampled = s->t0 + l.sampled[static_cast<std::size_t>(l.position[c])];
        if (taken(u, sampled)) return sampled;
    }
    return u.sampled_at[c];
}

void AdcModel::schedule_sample(Unit& u) {
    const Layout& l = u.layouts[static_cast<std::size_t>(u.layout)];
    chip_.schedule(u.slot, u.trigger_at + l.sampled[static_cast<std::size_t>(u.position)]);
}

void AdcModel::on_sample(int n, Ticks t) {
    Unit& u = adc(n);
    const Layout& l = u.layouts[static_cast<std::size_t>(u.layout)];
    const auto p = static_cast<std::size_t>(u.position);
    const int ch = l.order[p];
    commit(u, ch);
    double counts = 0.0;
    if (l.input[p] >= 0) {
        const auto in = static_cast<AnalogInput>(l.input[p]);
        chip_.sync_environment();
        counts = chip_.environment().analog_counts(in);
        if (AdcInjection* injection = chip_.adc_injection()) counts = injection->sampled(in, t, counts);
    }
    const Ticks ready = u.trigger_at + l.ready[p];
    u.pending[static_cast<std::size_t>(ch)] = Pending{quantise(counts), ready};
    u.eager_results = true;
    u.sampled_at[static_cast<std::size_t>(ch)] = t;
    if (++u.position < l.length) {
        schedule_sample(u);
    } else {
        u.busy = false;
        chip_.schedule(u.slot, kNever);
    }
}

// A complete conversion of a sequence run channel by channel shows in its data register.
void AdcModel::commit(Unit& u, int ch) {
    Pending& p = u.pending[static_cast<std::size_t>(ch)];
    if (p.ready == kNever || chip_.now() < p.ready) return;
    u.data[static_cast<std::size_t>(ch)]->set_raw(p.code);
    p.ready = kNever;
}

// A data register shows a result from the end of its conversion on.
template <int N, int Ch>
std::uint32_t AdcModel::on_data_read(std::uint32_t stored) {
    (void)stored;
    chip_.settle_deferred_triggers();
    Unit& u = adc(N);
    hw::RegCell<std::uint16_t>& dr = *u.data[static_cast<std::size_t>(Ch)];
    if (const Sequence* s = shown(u, Ch))
        dr.set_raw(code_of(u, *s, Ch));
    else
        commit(u, Ch);
    const std::uint32_t value = dr.raw();
    chip_.note_adc_read(N, Ch, value);
    return value;
}

void AdcModel::state(state::StateArchive& ar) {
    for (Unit& u : units_) {
        ar(u.busy, u.busy_until, u.layout, u.layout_dirty, u.layouts_differ, u.last_serial, u.position,
           u.trigger_at, u.eager_results);
        for (Layout& l : u.layouts) ar(l.length, l.order, l.position, l.input, l.sampled, l.ready);
        for (Sequence& s : u.sequences_kept) {
            ar(s.serial, s.t0, s.layout);
            if (ar.loading()) s.resolved = 0;  // resolve_taken looks again from the first sample
        }
        for (auto& codes : u.codes)
            for (Code& c : codes) ar(c.serial, c.code);
        for (Pending& p : u.pending) ar(p.code, p.ready);
        ar(u.sampled_at, u.sequences, u.missed);
    }
    if (ar.loading()) {
        triggers_valid_ = false;  // worked out again from the restored registers
        unresolved_from_ = Ticks{};
    }
}

}  // namespace varnix::chip
