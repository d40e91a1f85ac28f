// The owner of a C handle that is only ever freed (a zip archive, an address list, a gchar*).
// This header includes no library's header: the alias stands where the library is used,
//     using ZipArchiv = base::handle<zip_t, zip_discard>;
#pragma once

#include <utility>

namespace klubwerk::base {

template <class T, auto Release>
class handle {
public:
    handle() = default;
    explicit handle(T* adopt) noexcept : p_(adopt) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    handle(handle&& o) noexcept : p_(o.release()) {}
    handle& operator=(handle&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~handle() { reset(); }

    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Gives the object up, to a call that takes it over.
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    // Some release functions answer a status; nothing can be done about it here.
    void reset(T* adopt = nullptr) noexcept {
        if (T* old = std::exchange(p_, adopt)) static_cast<void>(Release(old));
    }

private:
    T* p_ = nullptr;
};

}  // namespace klubwerk::base
