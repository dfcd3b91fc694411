/*
 * Records probes during a run into a sample file and into triggered captures. Constructing a
 * ProbeSession resolves the names, sizes the buffers and opens the files; set_context must follow
 * before the chip runs, because the callbacks read through its pointers. After that on_sample
 * supplies rows and on_instant supplies level changes, and each capture holds both in memory until
 * trigger() writes out its window and sends later data straight to the files. finish closes
 * everything and hands over the reports.
 */
#include "capture.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "chip.h"
#include "output_file.h"
#include "simulation.h"
#include "timeline.h"

namespace varnix::run {
namespace {

// A ring buffer or a pre-trigger edge list larger than this is refused before the run.
constexpr double kMaxCaptureMemory_bytes = 512.0 * 1024 * 1024;
// Edges of the levels per second at most (six gates at 80 kHz, both edges, with margin).
constexpr double kEdgesPerSecond = 1.5e6;

// The interrupt entry is a plain function without arguments, so the session and the saved handler
// have to be reachable from here. The pointer does not own the session; finish and the destructor
// clear it.
ProbeSession* g_session = nullptr;
chip::Vector g_sampling_handler = nullptr;

void sampling_interrupt_with_probes() {
    // The firmware's handler runs first, so the probes read what it left behind. With no session
    // set, the entry does just what the handler does.
    g_sampling_handler();
    if (g_session != nullptr) g_session->on_sample();
}

std::int64_t to_ps(chip::Ticks t) { return std::llround(chip::to_seconds(t) * 1e12); }

std::string seconds_text(double v) {
    std::string s;
    append_number(s, v, 9);
    return s;
}

}  // namespace

// One capture's working state. While Armed it fills the ring and the edge list; trigger() writes
// both out, frees them and sets Recording; the first sample past window_to sets Done. The ring and
// the edge list may only be used while Armed.
struct ProbeSession::Capture {
    CaptureSpec spec;
    std::size_t index = 0;
    std::vector<std::size_t> columns;
    // Trigger.
    std::optional<std::size_t> trigger_probe;
    bool trigger_on_level = false;  // evaluated at level changes (a level or the run state)
    bool have_previous = false;
    double previous = 0.0;
    // Hits so far, compared with the trigger's occurrence.
    int seen = 0;
    // Pre-trigger ring of samples: times and rows.
    std::size_t ring_rows = 0;
    std::vector<chip::Ticks> ring_t;
    // Rows lie one after another: row r starts at r * columns.size(), and its time is ring_t[r].
    std::vector<double> ring;
    std::size_t head = 0;  // next row to write
    std::size_t count = 0;
    // Pre-trigger level changes, and the levels before the oldest of them.
    struct Edge {
        chip::Ticks t;
        std::uint32_t level;
        double value;
    };
    std::deque<Edge> edges;
    // One value per entry of levels_, in the same order; Edge::level is an index into that list
    // too, not a catalog index.
    std::vector<double> base;
    chip::Ticks pre_ticks{};
    chip::Ticks post_ticks{};
    enum class State { Armed, Recording, Done } state = State::Armed;
    chip::Ticks trigger_at{};
    // Negative when the trigger comes earlier than pre_s into the run.
    chip::Ticks window_from{};
    chip::Ticks window_to{};
    std::filesystem::path csv_path, vcd_path;
    std::unique_ptr<SampleRecorder> csv;
    std::unique_ptr<VcdWriter> vcd;
    CaptureReport report;
    std::vector<double> row;
};

namespace {

// In closed loop a row's plant signals are those of an instant shortly before the row's own: that
// instant is the last column (the probes asked for come first).
std::vector<std::size_t> with_plant_time(std::vector<std::size_t> columns) {
    const ProbeCatalog& catalog = ProbeCatalog::get();
    const bool plant_state =
        std::any_of(columns.begin(), columns.end(), [&](std::size_t i) { return catalog.is_plant_state(i); });
    // Lists without plant state, or with the column already asked for, come back unchanged, so the
    // column is not added a second time.
    if (!plant_state || std::find(columns.begin(), columns.end(), catalog.plant_time()) != columns.end())
        return columns;
    columns.push_back(catalog.plant_time());
    return columns;
}

}  // namespace

std::vector<std::size_t> record_columns(const Scenario& sc) {
    const ProbeCatalog& catalog = ProbeCatalog::get();
    std::vector<std::size_t> columns;
    if (sc.record.empty()) {
        for (const std::string_view name : ProbeCatalog::default_columns()) {
            const std::size_t i = catalog.find(name, "default columns");
            // In open loop the default list is quietly cut down to plant probes, whereas a list
            // the user gave is refused below if it names any other kind.
            if (sc.mode == RunMode::ClosedLoop || catalog.info(i).source == ProbeSource::Plant)
                columns.push_back(i);
        }
        return sc.mode == RunMode::ClosedLoop ? with_plant_time(columns) : columns;
    }
    columns = catalog.select_all(sc.record, sc.record_origin.empty() ? "--probe" : sc.record_origin);
    if (sc.mode == RunMode::OpenLoop)
        for (const std::size_t i : columns)
            if (catalog.info(i).source != ProbeSource::Plant)
                throw ScenarioError((sc.record_origin.empty() ? std::string("--probe") : sc.record_origin) +
                                    ": '" + catalog.info(i).name +
                                    "' needs the firmware and the chip; an open-loop run has neither");
    return sc.mode == RunMode::ClosedLoop ? with_plant_time(columns) : columns;
}

ProbeSession::ProbeSession(const Scenario& sc, bool csv) {
    const ProbeCatalog& catalog = ProbeCatalog::get();
    const std::vector<std::size_t> columns = record_columns(sc);
    // The levels every VCD file carries: the plant's and the chip's levels and the run state.
    for (std::size_t i = 0; i < catalog.size(); ++i)
        if (catalog.info(i).digital) levels_.push_back(i);
    // The position in levels_ is the level's number everywhere else: in level_values_, base,
    // Edge::level and the signal list of the VCD file. The order must therefore not change once
    // the captures are set up.
    levels_.push_back(catalog.find("RunStateU16", "run state"));
    level_values_.assign(levels_.size(), 0.0);
    const double sample_s = kSamplingPeriod_s;
    for (const CaptureSpec& spec : sc.captures) {
        auto c = std::make_unique<Capture>();
        c->spec = spec;
        c->index = captures_.size();
        c->columns = spec.probes.empty()
                         ? columns
                         : with_plant_time(catalog.select_all(spec.probes, spec.origin + ".probes"));
        if (spec.trigger.kind == TriggerKind::Crossing || spec.trigger.kind == TriggerKind::Change) {
            c->trigger_probe = catalog.find(spec.trigger.probe, spec.origin + ".trigger.probe");
            // A trigger on one of the levels is judged in on_instant, at the instant of the
            // change; other probes are compared once per sample in on_sample.
            c->trigger_on_level =
                std::find(levels_.begin(), levels_.end(), *c->trigger_probe) != levels_.end();
        }
        // A time trigger can lie almost one period before the sample that notices it, so the ring
        // must reach further back than pre_s. With pre_s of 10.5 periods and a trigger 0.6 of a
        // period ago, the window opens 11.1 periods back and takes in samples 0 to 11 periods old:
        // 12 rows, which is floor(10.5) + 2. With pre_s zero there are still two rows, so the
        // modulo by ring_rows is valid.
        c->ring_rows = static_cast<std::size_t>(std::floor(spec.pre_s / sample_s)) + 2;
        // Eight bytes per value, with one extra column for the time, plus the edge list at its
        // highest rate: one second of pre_s counts 1.5 million edges. The check comes before the
        // ring is allocated.
        const double memory =
            static_cast<double>(c->ring_rows) * (static_cast<double>(c->columns.size()) + 1.0) * 8.0 +
            spec.pre_s * kEdgesPerSecond * sizeof(Capture::Edge);
        if (memory > kMaxCaptureMemory_bytes)
            throw ScenarioError(spec.origin + ": pre_s " + seconds_text(spec.pre_s) + " s of " +
                                std::to_string(c->columns.size()) + " probes needs about " +
                                std::to_string(static_cast<long long>(memory / 1048576.0)) +
                                " MB before the trigger (at most 512): shorten pre_s or record fewer probes");
        c->ring_t.assign(c->ring_rows, chip::Ticks{});
        c->ring.assign(c->ring_rows * c->columns.size(), 0.0);
        c->row.assign(c->columns.size(), 0.0);
        c->base.assign(levels_.size(), 0.0);
        c->pre_ticks = chip::from_seconds(spec.pre_s);
        c->post_ticks = chip::from_seconds(spec.post_s);
        c->report.name = spec.name;
        c->report.trigger = describe(spec.trigger);
        c->report.pre_s = spec.pre_s;
        c->report.post_s = spec.post_s;
        for (const std::size_t p : c->columns) c->report.columns.push_back(catalog.info(p).name);
        captures_.push_back(std::move(c));
    }
    for (const auto& c : captures_) {
        for (const std::size_t p : c->columns)
            captures_plant_state_ = captures_plant_state_ || catalog.is_plant_state(p);
        // A trigger on a plant signal needs fresh values even when no column records one.
        if (c->trigger_probe && catalog.is_plant_state(*c->trigger_probe)) captures_plant_state_ = true;
    }
    if (csv)
        for (const std::size_t p : columns) csv_plant_state_ = csv_plant_state_ || catalog.is_plant_state(p);
    plant_needed_ = captures_plant_state_ || csv_plant_state_;
    // Files last: every name is resolved before anything is written.
    if (!captures_.empty() || csv) std::filesystem::create_directories(sc.output.directory);
    if (csv) csv_ = std::make_unique<SampleRecorder>(sc.output.directory / "samples.csv", columns);
    decimation_ = sc.output.decimation;
    for (auto& c : captures_) {
        c->csv_path = sc.output.directory / ("capture-" + c->spec.name + ".csv");
        c->vcd_path = sc.output.directory / ("capture-" + c->spec.name + ".vcd");
        c->csv = std::make_unique<SampleRecorder>(c->csv_path, c->columns);
        c->vcd = std::make_unique<VcdWriter>(c->vcd_path);
    }
}

ProbeSession::~ProbeSession() {
    // Only the session's own registration is cleared, so destroying an older session leaves a
    // newer one hooked.
    if (g_session == this) g_session = nullptr;
}

void ProbeSession::set_context(const ProbeContext& context, const chip::Chip* chip,
                               const Timeline* timeline) {
    context_ = context;
    // Plant probes read the copy in plant_now_, not the live stage; on_plant_synced refreshes it.
    // The pointer leads into this object, which is why the session must stay at one address.
    context_.signals = &plant_now_;
    chip_ = chip;
    timeline_ = timeline;
}

chip::VectorTable ProbeSession::hook_sampling_interrupt(const chip::VectorTable& firmware) {
    chip::VectorTable table = firmware;
    auto& entry = table[static_cast<std::size_t>(chip::kCoreExceptionCount + chip::kSamplingTimerIrq)];
    // The handler is saved before its entry is replaced. The table passed in must be the
    // firmware's own: with one already hooked, the wrapper would be saved as its own handler and
    // call itself without end.
    g_sampling_handler = entry;
    g_session = this;
    entry = sampling_interrupt_with_probes;
    return table;
}

void ProbeSession::on_sample() {
    const chip::Ticks now = chip_->now();
    const double now_s = chip::to_seconds(now);
    // until_row_ starts at 0, so the first sample writes a row. With a decimation of 4 it then
    // counts 4, 3, 2, 1, and the fifth sample brings it to 0 and writes the next.
    if (csv_ && --until_row_ <= 0) {
        csv_->record(now_s, context_);
        until_row_ = decimation_;
    }
    // The plant's signals are taken (at the instants it stands at anyway) only for a sample that
    // reads them: every one while a capture that records them is not done, every decimation-th for
    // the sample file.
    if (captures_plant_state_ && std::all_of(captures_.begin(), captures_.end(),
                                             [](const auto& c) { return c->state == Capture::State::Done; }))
        captures_plant_state_ = false;
    // A count of 1 means that the next sample writes a row, so the plant's signals have to be
    // collected from now until then.
    plant_needed_ = captures_plant_state_ || (csv_plant_state_ && until_row_ == 1);
    if (captures_.empty()) return;
    // A level trigger that fires here puts its capture into Recording before the loop below, so
    // the present sample goes directly to the file and never enters the ring.
    on_instant();  // the run state and the levels as the handler left them
    const ProbeCatalog& catalog = ProbeCatalog::get();
    for (auto& cp : captures_) {
        Capture& c = *cp;
        if (c.state == Capture::State::Done) continue;
        for (std::size_t k = 0; k < c.columns.size(); ++k) c.row[k] = catalog.read(c.columns[k], context_);
        if (c.state == Capture::State::Recording) {
            // Only a sample beyond the window ends it. If the run stops before such a sample
            // comes, complete stays false.
            if (now > c.window_to) {
                c.state = Capture::State::Done;
                c.report.complete = true;
                continue;
            }
            c.csv->write_row(now_s, c.row);
            if (c.report.samples++ == 0) c.report.first_sample_s = now_s;
            c.report.last_sample_s = now_s;
            continue;
        }
        // Armed: into the ring, then the trigger.
        std::copy(c.row.begin(), c.row.end(),
                  c.ring.begin() + static_cast<std::ptrdiff_t>(c.head * c.columns.size()));
        // The sample is stored before the trigger is judged, so the one that fires is already in
        // the ring and trigger() writes it with the rest.
        c.ring_t[c.head] = now;
        c.head = (c.head + 1) % c.ring_rows;
        c.count = std::min(c.count + 1, c.ring_rows);
        const CaptureTrigger& t = c.spec.trigger;
        std::optional<chip::Ticks> at;
        if (t.kind == TriggerKind::Time) {
            const chip::Ticks due = chip::from_seconds(t.at_s);
            // The window is placed around the time asked for, not around the sample that first
            // reached it.
            if (now >= due) at = due;
        } else if (t.kind == TriggerKind::Milestone && timeline_ != nullptr) {
            if (const auto seen = timeline_->first(t.milestone))
                at = std::min(now, chip::from_seconds(*seen));
        } else if (c.trigger_probe && !c.trigger_on_level) {
            const double v = catalog.read(*c.trigger_probe, context_);
            bool hit = false;
            // The first sample only sets the reference, so a signal that starts beyond the level
            // does not count as a crossing.
            if (c.have_previous) {
                if (t.kind == TriggerKind::Change) {
                    hit = v != c.previous;
                } else {
                    // The earlier value must be strictly on the other side, and reaching the level
                    // is enough. For a level of 5, going from 4.9 to 5.0 is a hit and from 5.0 to
                    // 5.2 is not, so a value resting on the level is counted once.
                    const bool up = c.previous < t.level && v >= t.level;
                    const bool down = c.previous > t.level && v <= t.level;
                    hit = (t.direction != CrossingDirection::Falling && up) ||
                          (t.direction != CrossingDirection::Rising && down);
                }
            }
            c.previous = v;
            c.have_previous = true;
            if (hit && ++c.seen == t.occurrence) at = now;
        }
        if (at) trigger(c, *at);
    }
}

void ProbeSession::on_plant_synced() {
    // The callback comes with every analog read, so the signals are copied only when the next
    // sample will use them.
    if (plant_needed_) plant_now_ = context_.plant->signals();
}

void ProbeSession::on_instant() {
    if (captures_.empty()) return;
    const ProbeCatalog& catalog = ProbeCatalog::get();
    const chip::Ticks now = chip_->now();
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        const double v = catalog.read(levels_[k], context_);
        if (levels_started_ && v == level_values_[k]) continue;
        const bool first = !levels_started_;
        const double before = level_values_[k];
        level_values_[k] = v;
        // The first pass takes all levels as starting values: no edges are stored and no trigger
        // can fire. levels_started_ is set after the loop so that this holds for every level, not
        // just the first.
        if (first) {
            for (auto& c : captures_) c->base[k] = v;
            continue;
        }
        // The change is queued before the triggers are judged, so trigger() finds the edge that
        // fired it in the list and writes it to the VCD file.
        feed_level(k, now, v);
        // Triggers on levels and on the run state, at the change's instant.
        for (auto& cp : captures_) {
            Capture& c = *cp;
            if (c.state != Capture::State::Armed || !c.trigger_on_level || *c.trigger_probe != levels_[k])
                continue;
            const CaptureTrigger& t = c.spec.trigger;
            // Unchanged levels were skipped above, so arriving here is already a change.
            bool hit = t.kind == TriggerKind::Change;
            if (t.kind == TriggerKind::Crossing) {
                const bool up = before < t.level && v >= t.level;
                const bool down = before > t.level && v <= t.level;
                hit = (t.direction != CrossingDirection::Falling && up) ||
                      (t.direction != CrossingDirection::Rising && down);
            }
            if (hit && ++c.seen == t.occurrence) trigger(c, now);
        }
    }
    levels_started_ = true;
}

void ProbeSession::feed_level(std::size_t level, chip::Ticks t, double v) {
    for (auto& cp : captures_) {
        Capture& c = *cp;
        if (c.state == Capture::State::Recording) {
            if (t <= c.window_to) c.vcd->change(to_ps(t), level, v);
        } else if (c.state == Capture::State::Armed) {
            c.edges.push_back({t, static_cast<std::uint32_t>(level), v});
            // Older than the window could reach: folded into the levels before the list.
            while (!c.edges.empty() &&
                   c.edges.front().t < t - c.pre_ticks - chip::from_seconds(kSamplingPeriod_s)) {
                c.base[c.edges.front().level] = c.edges.front().value;
                c.edges.pop_front();
            }
        }
    }
}

void ProbeSession::on_event(double t_s, const std::string& label) {
    for (auto& cp : captures_) {
        Capture& c = *cp;
        if (c.state != Capture::State::Armed || c.spec.trigger.kind != TriggerKind::Event ||
            c.spec.trigger.event != label)
            continue;
        // The window is placed at the event's own time. Events are counted only while the capture
        // is armed.
        if (++c.seen == c.spec.trigger.occurrence) trigger(c, chip::from_seconds(t_s));
    }
}

// Must be called once per capture, while it is Armed: it turns the buffered history into the start
// of both files and then frees the buffers. `at` may lie before the present, so buffered data can
// fall on either side of the window.
void ProbeSession::trigger(Capture& c, chip::Ticks at) {
    c.state = Capture::State::Recording;
    c.trigger_at = at;
    c.window_from = at - c.pre_ticks;
    c.window_to = at + c.post_ticks;
    c.report.trigger_s = chip::to_seconds(at);
    // The samples of the ring inside the window, oldest first.
    const std::size_t oldest = (c.head + c.ring_rows - c.count) % c.ring_rows;
    for (std::size_t n = 0; n < c.count; ++n) {
        const std::size_t r = (oldest + n) % c.ring_rows;
        if (c.ring_t[r] < c.window_from || c.ring_t[r] > c.window_to) continue;
        const double t_s = chip::to_seconds(c.ring_t[r]);
        c.csv->write_row(t_s,
                         std::span<const double>(c.ring.data() + r * c.columns.size(), c.columns.size()));
        if (c.report.samples++ == 0) c.report.first_sample_s = t_s;
        c.report.last_sample_s = t_s;
    }
    // The levels at the window's start, then their changes since.
    std::vector<double> initial = c.base;
    auto e = c.edges.begin();
    for (; e != c.edges.end() && e->t < c.window_from; ++e) initial[e->level] = e->value;
    std::vector<VcdSignal> signals;
    const ProbeCatalog& catalog = ProbeCatalog::get();
    for (const std::size_t p : levels_)
        signals.push_back({catalog.info(p).name, catalog.info(p).digital ? 1 : 16});
    // The start is held at zero or later, for a window that would open before the run does.
    c.vcd->begin(signals, to_ps(std::max(c.window_from, chip::Ticks{})), initial);
    for (; e != c.edges.end(); ++e)
        if (e->t <= c.window_to) c.vcd->change(to_ps(e->t), e->level, e->value);
    c.edges.clear();
    c.edges.shrink_to_fit();
    // Swapping with an empty vector gives the memory back, which clear() alone would not do.
    std::vector<chip::Ticks>().swap(c.ring_t);
    std::vector<double>().swap(c.ring);
}

void ProbeSession::finish(std::vector<CaptureReport>& reports, std::uint64_t& csv_rows) {
    // Unhooked before the files close, so a later interrupt cannot write to them.
    if (g_session == this) g_session = nullptr;
    if (csv_) {
        csv_->close();
        // csv_rows keeps the caller's value when there is no sample file.
        csv_rows = csv_->rows();
    }
    for (auto& cp : captures_) {
        Capture& c = *cp;
        c.csv->close();
        // Still armed means that the trigger never came. The constructor had already created both
        // files, so they are closed and then deleted; with the error code a failed removal is
        // ignored instead of thrown. The report is still added, with trigger_s unset and no files.
        if (c.state == Capture::State::Armed) {
            c.vcd->close();
            std::error_code ec;
            std::filesystem::remove(c.csv_path, ec);
            std::filesystem::remove(c.vcd_path, ec);
        } else {
            c.report.level_changes = c.vcd->changes();
            c.vcd->close();
            c.report.files = {c.csv_path, c.vcd_path};
        }
        reports.push_back(c.report);
    }
}

}  // namespace varnix::run
