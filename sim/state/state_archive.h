#pragma once
// One archive for both directions: a model lists its changing members once, in a function
// `void state(StateArchive& ar)`, and the same call saves them (a writer) or loads them (a reader).
// What a model sets up once from its construction (register pointers, slots, references to the
// chip or the plant, board constants) is not listed: a warm start builds the models first, then
// loads their state.
//
//   ar(a, b, c)   numbers, enums, strong integer types (a `count()` and a constructor from it), std::array,
//   std::vector, std::optional, std::string, std::bitset and
//                 types with a member `void state(StateArchive&)`, element by element;
//   ar.raw(pod)   a plain struct of numbers, enums and bools (no pointers), as its bytes.
#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace varnix::state {

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StateArchive {
public:
    StateArchive() = default;  // a writer
    explicit StateArchive(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), loading_(true) {}

    [[nodiscard]] bool loading() const { return loading_; }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    [[nodiscard]] bool at_end() const { return pos_ == bytes_.size(); }

    template <class... T>
    void operator()(T&... v) {
        (item(v), ...);
    }

    template <class T>
    void raw(T& v) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
        bytes_of(&v, sizeof v);
    }

    void bytes_of(void* p, std::size_t n) {
        if (loading_) {
            if (bytes_.size() - pos_ < n) throw StateError("the snapshot ends early");
            std::memcpy(p, bytes_.data() + pos_, n);
            pos_ += n;
        } else {
            const auto* b = static_cast<const std::uint8_t*>(p);
            bytes_.insert(bytes_.end(), b, b + n);
        }
    }

    // A count, checked against what the reader can hold.
    std::size_t size(std::size_t n) {
        std::uint64_t v = n;
        raw(v);
        if (loading_ && v > bytes_.size()) throw StateError("the snapshot holds a count beyond its size");
        return static_cast<std::size_t>(v);
    }

private:
    template <class T>
    static constexpr bool has_state = requires(T& t, StateArchive& ar) {
        t.state(ar);
    };

    template <class T>
    static constexpr bool is_count = requires(T& t) {
        { t.count() } -> std::same_as<std::int64_t>;
        T{std::int64_t{}};
    };

    template <class T>
    void item(T& v) {
        if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
            raw(v);
        } else if constexpr (has_state<T>) {
            v.state(*this);
        } else if constexpr (is_count<T>) {  // a strong integer type (the chip's ticks)
            std::int64_t n = v.count();
            raw(n);
            v = T{n};
        } else {
            special(v);
        }
    }
    template <class T, std::size_t N>
    void special(std::array<T, N>& a) {
        for (T& e : a) item(e);
    }
    template <class T>
    void special(std::vector<T>& v) {
        v.resize(size(v.size()));
        for (T& e : v) item(e);
    }
    template <class T>
    void special(std::optional<T>& o) {
        bool present = o.has_value();
        raw(present);
        if (loading_) {
            if (present) {
                o.emplace();
            } else {
                o.reset();
            }
        }
        if (present) item(*o);
    }
    void special(std::string& s) {
        s.resize(size(s.size()));
        bytes_of(s.data(), s.size());
    }
    template <std::size_t N>
    void special(std::bitset<N>& b) {
        static_assert(N <= 64);
        std::uint64_t v = b.to_ullong();
        raw(v);
        b = std::bitset<N>(v);
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool loading_ = false;
};

}  // namespace varnix::state
