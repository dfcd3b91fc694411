#include "adc_model.h"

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

std::uint16_t quantise(double counts) {
    if (!(counts > 0.0)) return 0;
    if (counts >= 4095.0) return 4095;
    return static_cast<std::uint16_t>(std::lround(counts));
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
        u.sampled_before.fill(kNever);
    }
    lazy_ = chip.environment().keeps_past();
    follows_time_alone_ = lazy_ && chip.environment().follows_time_alone();
    auto bind_unit = [&]<int N, int... Ch>(std::integral_constant<int, N>,
                                           std::integer_sequence<int, Ch...>) {
        CM_ADC_TypeDef& r = *adc_regs(N);
        binding.on_write<&AdcModel::on_software_start<N>>(r.STR, this);
        (binding.on_read<&AdcModel::on_data_read<N, Ch>>(data_register(r, Ch), this), ...);
        binding.on_write<&AdcModel::on_layout_write<N>>(r.CHSELRA, this);
        for (auto* mux : {&r.CHMUXR0, &r.CHMUXR1, &r.CHMUXR2, &r.CHMUXR3})
            binding.on_write<&AdcModel::on_layout_write<N>>(*mux, this);
        for (auto* sstr : {&r.SSTR0, &r.SSTR1, &r.SSTR2, &r.SSTR3, &r.SSTR4, &r.SSTR5, &r.SSTR6, &r.SSTR7,
                           &r.SSTR8, &r.SSTR9, &r.SSTR10, &r.SSTR11})
            binding.on_write<&AdcModel::on_layout_write<N>>(*sstr, this);
    };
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
    stored = written;
    adc(N).layout.valid = false;
}

// Each channel samples from the end of the previous conversion (the first from the trigger).
const AdcModel::Layout& AdcModel::layout(int n) {
    Layout& l = adc(n).layout;
    if (l.valid) return l;
    const CM_ADC_TypeDef& r = *adc(n).regs;
    const Ticks clock = chip_.options().adc_clock_cycle;
    const std::uint32_t sel = r.CHSELRA.raw();
    l = Layout{};
    l.valid = true;
    Ticks window{};
    for (int ch = 0; ch < kAdcChannelCount; ++ch) {
        if (((sel >> ch) & 1U) == 0) continue;
        const auto pos = static_cast<std::size_t>(l.length++);
        const std::optional<AnalogInput> in = input_of(n, ch);
        l.order[pos] = static_cast<std::uint8_t>(ch);
        l.input[pos] = in ? static_cast<std::int8_t>(*in) : std::int8_t{-1};
        l.sampled[pos] = window + clock * sampling_cycles(r, ch);
        l.ready[pos] = l.sampled[pos] + clock * kAdcConversionCycles;
        window = l.ready[pos];
    }
    return l;
}

void AdcModel::trigger(unsigned event_number) {
    for (int n = 1; n <= 3; ++n) {
        const std::uint32_t trg = adc(n).regs->TRGSR.raw();
        if ((trg & ADC_TRGSR_TRGENA) == 0 || (trg & ADC_TRGSR_TRGSELA_0) == 0) continue;
        if (trigger_selection(n) == event_number) start_sequence(n);
    }
}

template <int N>
void AdcModel::on_software_start(std::uint32_t& stored, std::uint32_t written) {
    stored = 0;
    if ((written & ADC_STR_STRT) != 0) start_sequence(N);
}

void AdcModel::start_sequence(int n) {
    Unit& u = adc(n);
    if (u.busy || chip_.now() < u.busy_until) {
        ++u.missed;
        return;
    }
    if (layout(n).length == 0) return;
    ++u.sequences;
    u.position = 0;
    u.trigger_at = chip_.now();
    // An injection sees every conversion in order, at its instant: its sequences run eagerly.
    if (lazy_ && chip_.adc_injection() == nullptr) {
        plan_sequence(u);
        return;
    }
    u.busy = true;
    schedule_sample(u);
}

// The whole sequence at once. The unit was idle, so every earlier conversion is complete: it
// becomes the result its register shows (unresolved as it may be).
void AdcModel::plan_sequence(Unit& u) {
    const Layout& l = u.layout;
    const Ticks t0 = chip_.now();
    for (int pos = 0; pos < l.length; ++pos) {
        const auto p = static_cast<std::size_t>(pos);
        const int ch = l.order[p];
        const auto c = static_cast<std::size_t>(ch);
        commit(u, ch);
        const Ticks sampled = t0 + l.sampled[p];
        const bool resolved = l.input[p] < 0;
        u.pending[c] = Result{0, resolved, l.input[p], t0 + l.ready[p], sampled};
        if (!resolved) ++unresolved_;
        u.sampled_before[c] = u.sampled_at[c];
        u.sampled_at[c] = sampled;
    }
    u.busy_until = t0 + l.ready[static_cast<std::size_t>(l.length - 1)];  // completes on its own
}

// A sample at the present instant is taken once the events before its own (in slot order) have
// run, as the event would have been.
bool AdcModel::taken(const Unit& u, Ticks sampled) const {
    const Ticks now = chip_.now();
    return sampled < now || (sampled == now && chip_.current_slot() > u.slot);
}

// Works out the code of a sample from the environment's value at its instant; a result the data
// register shows is stored there.
void AdcModel::resolve(Unit& u, int ch, Result& r, bool shows) {
    r.resolved = true;
    --unresolved_;
    chip_.sync_environment();
    r.code = quantise(chip_.environment().analog_counts_at(static_cast<AnalogInput>(r.input),
                                                           to_seconds(r.sampled)));
    if (shows) u.data[static_cast<std::size_t>(ch)]->set_raw(r.code);
}

void AdcModel::resolve_taken() {
    for (Unit& u : units_)
        for (int ch = 0; ch < kAdcChannelCount; ++ch) {
            const auto c = static_cast<std::size_t>(ch);
            if (!u.shown[c].resolved) resolve(u, ch, u.shown[c], true);
            if (!u.pending[c].resolved && taken(u, u.pending[c].sampled)) resolve(u, ch, u.pending[c], false);
        }
}

Ticks AdcModel::last_sample_time(int n, int channel) const {
    const Unit& u = adc(n);
    const auto c = static_cast<std::size_t>(channel);
    if (u.sampled_at[c] == kNever || !lazy_ || taken(u, u.sampled_at[c])) return u.sampled_at[c];
    return u.sampled_before[c];
}

void AdcModel::schedule_sample(Unit& u) {
    chip_.schedule(u.slot, u.trigger_at + u.layout.sampled[static_cast<std::size_t>(u.position)]);
}

void AdcModel::on_sample(int n, Ticks t) {
    Unit& u = adc(n);
    const auto p = static_cast<std::size_t>(u.position);
    const int ch = u.layout.order[p];
    commit(u, ch);
    double counts = 0.0;
    if (u.layout.input[p] >= 0) {
        const auto in = static_cast<AnalogInput>(u.layout.input[p]);
        chip_.sync_environment();
        counts = chip_.environment().analog_counts(in);
        if (AdcInjection* injection = chip_.adc_injection()) counts = injection->sampled(in, t, counts);
    }
    const Ticks ready = u.trigger_at + u.layout.ready[p];
    u.pending[static_cast<std::size_t>(ch)] = Result{quantise(counts), true, -1, ready, t};
    u.sampled_at[static_cast<std::size_t>(ch)] = t;
    if (++u.position < u.layout.length) {
        schedule_sample(u);
    } else {
        u.busy = false;
        u.busy_until = ready;  // the last conversion completes on its own
        chip_.schedule(u.slot, kNever);
    }
}

// A complete conversion becomes what the data register shows; an unread one it replaces was never
// needed.
void AdcModel::commit(Unit& u, int ch) {
    const auto c = static_cast<std::size_t>(ch);
    Result& p = u.pending[c];
    if (p.ready == kNever || chip_.now() < p.ready) return;
    if (!u.shown[c].resolved) --unresolved_;
    u.shown[c] = p;
    p.ready = kNever;
    p.resolved = true;  // now counted with the shown result
    if (u.shown[c].resolved) u.data[c]->set_raw(u.shown[c].code);
}

// A data register shows a result from the end of its conversion on.
template <int N, int Ch>
std::uint32_t AdcModel::on_data_read(std::uint32_t stored) {
    Unit& u = adc(N);
    commit(u, Ch);
    Result& shown = u.shown[static_cast<std::size_t>(Ch)];
    if (!shown.resolved) resolve(u, Ch, shown, true);
    (void)stored;
    const std::uint32_t value = u.data[static_cast<std::size_t>(Ch)]->raw();
    chip_.note_adc_read(N, Ch, value);
    return value;
}

void AdcModel::state(state::StateArchive& ar) {
    for (Unit& u : units_) {
        ar(u.busy, u.busy_until, u.position, u.trigger_at);
        for (Result& r : u.pending) ar(r.code, r.resolved, r.input, r.ready, r.sampled);
        for (Result& r : u.shown) ar(r.code, r.resolved, r.input, r.ready, r.sampled);
        ar(u.sampled_at, u.sampled_before, u.sequences, u.missed);
        // A sequence in progress follows the layout it started with.
        Layout& l = u.layout;
        ar(l.valid, l.length, l.order, l.input, l.sampled, l.ready);
    }
    ar(unresolved_);
}

}  // namespace varnix::chip
