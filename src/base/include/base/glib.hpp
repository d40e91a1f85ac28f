// Owners of GLib things, one template per ownership model. Header-only, so that nothing below
// the GTK host links GLib: only code that already uses GLib includes it.
//
// - handle<T, release> (base/handle.hpp): what is only freed (gchar* with g_free, a GList, a main loop).
// - ref_ptr<T, ref, unref>: a counted reference. adopt() takes over a reference the caller
//   was given ("transfer full"); borrow() takes a reference of its own to an object someone
//   else holds ("transfer none"). gobject_ptr<T> is the one for GObjects.
// - gerror: the GError a call reports through its GError** argument.
#pragma once

#include <string>
#include <utility>

#include <glib-object.h>

#include "base/handle.hpp"

namespace klubwerk::base {

template <class T, auto Ref, auto Unref>
class ref_ptr {
public:
    ref_ptr() = default;
    [[nodiscard]] static ref_ptr adopt(T* owned) noexcept { return ref_ptr(owned); }
    [[nodiscard]] static ref_ptr borrow(T* held) noexcept {
        if (held) static_cast<void>(Ref(held));
        return ref_ptr(held);
    }

    ref_ptr(const ref_ptr& o) noexcept : p_(o.p_) {
        if (p_) static_cast<void>(Ref(p_));
    }
    ref_ptr& operator=(const ref_ptr& o) noexcept {
        if (this != &o) *this = borrow(o.p_);
        return *this;
    }
    ref_ptr(ref_ptr&& o) noexcept : p_(o.release()) {}
    ref_ptr& operator=(ref_ptr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.release();
        }
        return *this;
    }
    ~ref_ptr() { reset(); }

    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Gives the reference up, to a call that takes it over.
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept {
        if (T* old = std::exchange(p_, nullptr)) Unref(old);
    }

private:
    explicit ref_ptr(T* p) noexcept : p_(p) {}
    T* p_ = nullptr;
};

template <class T>
using gobject_ptr = ref_ptr<T, g_object_ref, g_object_unref>;

class gerror {
public:
    gerror() = default;
    explicit gerror(GError* adopt) noexcept : e_(adopt) {}
    // Lives where the call is made; nothing hands it on.
    gerror(const gerror&) = delete;
    gerror& operator=(const gerror&) = delete;
    ~gerror() { clear(); }

    // For the GError** argument; a call may only fill an empty one.
    GError** out() noexcept {
        clear();
        return &e_;
    }
    GError* get() const noexcept { return e_; }
    explicit operator bool() const noexcept { return e_ != nullptr; }
    std::string message() const { return e_ && e_->message ? e_->message : "unknown error"; }

private:
    void clear() noexcept {
        if (e_) g_error_free(std::exchange(e_, nullptr));
    }
    GError* e_ = nullptr;
};

}  // namespace klubwerk::base
