#pragma once
// Command-line pieces the tools share (CLI11): number options checked against the run layer's range
// table with its messages, the range in the generated help, and the help layout.
#include <CLI/CLI.hpp>

#include <cmath>
#include <string>
#include <utility>

#include "validation.h"

namespace varnix::tools {

// "<help> (<min> ... <max> <unit>)": the option's help with its range.
inline std::string with_range(const std::string& help, const run::Range& range) {
    std::string text = help + " (" + run::format_value(range.min) + " ... " + run::format_value(range.max);
    if (!range.unit.empty()) text += " " + std::string(range.unit);
    return text + ")";
}

// A number option: CLI11 refuses a text that is no number; "inf" and "nan" are refused as not
// finite, a number outside `range` with the range table's message naming `key`; `store` receives
// an accepted value.
template <class T, class Store>
CLI::Option* add_number(CLI::App& app, const std::string& names, const std::string& key,
                        const std::string& help, const run::Range& range, Store store) {
    return app.add_option_function<T>(
        names,
        [key, range, store = std::move(store)](const T& v) {
            if (!std::isfinite(static_cast<double>(v)))
                throw CLI::ValidationError(key + ": expected a finite number, got '" +
                                           run::format_value(static_cast<double>(v)) + "'");
            if (const auto msg = run::range_error(key, static_cast<double>(v), range))
                throw CLI::ValidationError(*msg);
            store(v);
        },
        with_range(help, range));
}

// The tools' help layout: a lower-case usage line, "--help" as our own flag (so that it is parsed
// like any other option), the exit statuses in the footer.
inline void set_help_layout(CLI::App& app, bool& help, const std::string& footer) {
    app.set_help_flag();
    app.add_flag("-h,--help", help, "this text");
    app.get_formatter()->label("Usage", "usage");
    app.get_formatter()->column_width(26);
    app.footer(footer);
}

}  // namespace varnix::tools
