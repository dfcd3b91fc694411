// Installs the chip model's handlers on register cells and removes them again (RAII).
//
// A handler is a member function of a model: a write handler `void M::f(std::uint32_t& stored,
// std::uint32_t written)` decides what the cell stores; a read handler `std::uint32_t M::g(std::uint32_t
// stored)` returns what the firmware reads. The binding uses plain function pointers, no allocation
// per access.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "varnix_reg.h"

namespace varnix::chip {

template <auto Method>
struct WriteThunk;
template <class M, void (M::*Method)(std::uint32_t&, std::uint32_t)>
struct WriteThunk<Method> {
    static void call(void* ctx, std::uint32_t& stored, std::uint32_t written) {
        (static_cast<M*>(ctx)->*Method)(stored, written);
    }
};

template <auto Method>
struct ReadThunk;
template <class M, std::uint32_t (M::*Method)(std::uint32_t)>
struct ReadThunk<Method> {
    static std::uint32_t call(void* ctx, std::uint32_t stored) {
        return (static_cast<M*>(ctx)->*Method)(stored);
    }
};

// Keeps track of every cell it bound and detaches them all when destroyed. The register cells are
// the process's one set of registers: only one binding (one chip model) may be live at a time, and a
// second one is refused with std::logic_error, leaving the live one's handlers in place.
class RegisterBinding {
public:
    RegisterBinding() {
        if (live_)
            throw std::logic_error(
                "a second chip model binds the registers while one is live; destroy the first before "
                "creating the next");
        live_ = true;
    }
    RegisterBinding(const RegisterBinding&) = delete;
    RegisterBinding& operator=(const RegisterBinding&) = delete;
    ~RegisterBinding() {
        for (const auto& b : bound_) b.detach(b.cell);
        live_ = false;
    }

    template <auto Method, class M, class T>
    void on_write(hw::RegCell<T>& cell, M* model) {
        hw::RegHooks h = current(cell);
        h.ctx = model;
        h.on_write = &WriteThunk<Method>::call;
        attach(cell, h);
    }

    template <auto Method, class M, class T>
    void on_read(hw::RegCell<T>& cell, M* model) {
        hw::RegHooks h = current(cell);
        h.ctx = model;
        h.on_read = &ReadThunk<Method>::call;
        attach(cell, h);
    }

private:
    struct Bound {
        void* cell;
        void (*detach)(void*);
        hw::RegHooks hooks;
        const void* key;
    };

    template <class T>
    hw::RegHooks current(hw::RegCell<T>& cell) const {
        for (const auto& b : bound_)
            if (b.key == &cell) return b.hooks;
        return {};
    }

    template <class T>
    void attach(hw::RegCell<T>& cell, const hw::RegHooks& h) {
        cell.attach(h);
        for (auto& b : bound_)
            if (b.key == &cell) {
                b.hooks = h;
                return;
            }
        bound_.push_back({&cell, [](void* c) { static_cast<hw::RegCell<T>*>(c)->detach(); }, h, &cell});
    }

    std::vector<Bound> bound_;
    static inline bool live_ = false;
};

}  // namespace varnix::chip
