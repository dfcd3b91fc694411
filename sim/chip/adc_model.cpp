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
        u.slot = n == 1 ? Chip::kAdc1 : n == 2 ? Chip::kAdc2 : Chip::kAdc3;
        u.sampled_at.fill(kNever);
        u.sampled_before.fill(kNever);
    }
    lazy_ = chip.environment().keeps_past();
    auto bind_unit = [&]<int N, int... Ch>(std::integral_constant<int, N>,
                                           std::integer_sequence<int, Ch...>) {
        binding.on_write<&AdcModel::on_software_start<N>>(adc_regs(N)->STR, this);
        (binding.on_read<&AdcModel::on_data_read<N, Ch>>(data_register(*adc_regs(N), Ch), this), ...);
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
    const std::uint32_t sel = u.regs->CHSELRA.raw();
    u.length = 0;
    for (int ch = 0; ch < kAdcChannelCount; ++ch) {
        if (((sel >> ch) & 1U) == 0) continue;
        const auto pos = static_cast<std::size_t>(u.length++);
        u.order[pos] = ch;
        u.input[pos] = input_of(n, ch);
        u.sampling[pos] = chip_.options().adc_clock_cycle * sampling_cycles(*u.regs, ch);
    }
    if (u.length == 0) return;
    ++u.sequences;
    u.position = 0;
    u.window_start = chip_.now();
    // An injection sees every conversion in order, at its instant: its sequences run eagerly.
    if (lazy_ && chip_.adc_injection() == nullptr) {
        plan_sequence(u);
        return;
    }
    u.busy = true;
    schedule_sample(u);
}

// The whole sequence at once: each channel samples from the end of the previous conversion.
void AdcModel::plan_sequence(Unit& u) {
    const int n = static_cast<int>(&u - units_.data()) + 1;
    const Ticks conversion = chip_.options().adc_clock_cycle * kAdcConversionCycles;
    Ticks window = u.window_start;
    for (int pos = 0; pos < u.length; ++pos) {
        const auto p = static_cast<std::size_t>(pos);
        const int ch = u.order[p];
        const auto c = static_cast<std::size_t>(ch);
        commit(n, ch);  // the unit was idle: the previous result is complete
        const Ticks sampled = window + u.sampling[p];
        window = sampled + conversion;
        Result& r = u.pending[c];
        if (!r.resolved) --unresolved_;
        r = Result{0, window, sampled, u.input[p], !u.input[p].has_value()};
        if (!r.resolved) ++unresolved_;
        u.sampled_before[c] = u.sampled_at[c];
        u.sampled_at[c] = sampled;
    }
    u.busy_until = window;  // the last conversion completes on its own
}

// A sample at the present instant is taken once the events before its own (in slot order) have
// run, as the event would have been.
bool AdcModel::taken(const Unit& u, Ticks sampled) const {
    const Ticks now = chip_.now();
    return sampled < now || (sampled == now && chip_.current_slot() > u.slot);
}

void AdcModel::resolve(Result& p) {
    if (p.resolved) return;
    p.resolved = true;
    --unresolved_;
    chip_.sync_environment();
    p.code = quantise(chip_.environment().analog_counts_at(*p.input, to_seconds(p.sampled)));
}

void AdcModel::resolve_taken() {
    for (Unit& u : units_)
        for (Result& p : u.pending)
            if (!p.resolved && taken(u, p.sampled)) resolve(p);
}

Ticks AdcModel::last_sample_time(int n, int channel) const {
    const Unit& u = adc(n);
    const auto c = static_cast<std::size_t>(channel);
    if (u.sampled_at[c] == kNever || !lazy_ || taken(u, u.sampled_at[c])) return u.sampled_at[c];
    return u.sampled_before[c];
}

void AdcModel::schedule_sample(Unit& u) {
    chip_.schedule(u.slot, u.window_start + u.sampling[static_cast<std::size_t>(u.position)]);
}

void AdcModel::on_sample(int n, Ticks t) {
    Unit& u = adc(n);
    const int ch = u.order[static_cast<std::size_t>(u.position)];
    commit(n, ch);
    double counts = 0.0;
    if (const auto in = u.input[static_cast<std::size_t>(u.position)]) {
        chip_.sync_environment();
        counts = chip_.environment().analog_counts(*in);
        if (AdcInjection* injection = chip_.adc_injection()) counts = injection->sampled(*in, t, counts);
    }
    const Ticks ready = t + chip_.options().adc_clock_cycle * kAdcConversionCycles;
    u.pending[static_cast<std::size_t>(ch)] = Result{quantise(counts), ready, t, std::nullopt, true};
    u.sampled_at[static_cast<std::size_t>(ch)] = t;
    if (++u.position < u.length) {
        u.window_start = ready;
        schedule_sample(u);
    } else {
        u.busy = false;
        u.busy_until = ready;  // the last conversion completes on its own
        chip_.schedule(u.slot, kNever);
    }
}

void AdcModel::commit(int n, int ch) {
    Unit& u = adc(n);
    Result& p = u.pending[static_cast<std::size_t>(ch)];
    if (p.ready == kNever || chip_.now() < p.ready) return;
    resolve(p);
    data_register(*u.regs, ch).set_raw(p.code);
    p.ready = kNever;
}

// A data register shows a result from the end of its conversion on.
template <int N, int Ch>
std::uint32_t AdcModel::on_data_read(std::uint32_t stored) {
    commit(N, Ch);
    (void)stored;
    const std::uint32_t value = data_register(*adc(N).regs, Ch).raw();
    chip_.note_adc_read(N, Ch, value);
    return value;
}

void AdcModel::state(state::StateArchive& ar) {
    for (Unit& u : units_) {
        ar(u.busy, u.busy_until, u.order, u.input, u.sampling, u.length, u.position, u.window_start);
        for (Result& r : u.pending) ar(r.code, r.ready, r.sampled, r.input, r.resolved);
        ar(u.sampled_at, u.sampled_before, u.sequences, u.missed);
    }
}

}  // namespace varnix::chip
