// Command dispatch: the table of the page's 19 commands, argument decoding, the three run
// modes and the answers.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/command_result.hpp"
#include "host/bewacht.hpp"
#include "host/host.hpp"

namespace klubwerk::app {

enum class Laufart { sofort, aufgabe, aufgabe_blockierend };
enum class ArgTyp { text, port, text_optional };

using Arg = std::variant<std::monostate, std::string, std::uint16_t>;
using base::Ergebnis;
using Koerper = std::function<Ergebnis(host::App&, const std::vector<Arg>&)>;

namespace detail {
struct ZeilenBau;
}

// A row of the table. Only `befehl` below makes rows: it takes the argument types from the
// body's signature and hands each decoded argument to its parameter.
class AppBefehl {
public:
    std::string_view name;
    Laufart laufart;
    std::vector<std::pair<std::string_view, ArgTyp>> argumente;  // in reading order
    Koerper koerper;

private:
    friend struct detail::ZeilenBau;
    AppBefehl(std::string_view n, Laufart l, std::vector<std::pair<std::string_view, ArgTyp>> a, Koerper k)
        : name(n), laufart(l), argumente(std::move(a)), koerper(std::move(k)) {}
};

// An argument key as a template argument, so that a row is checked while it is compiled.
template <std::size_t N>
struct Wort {
    char zeichen[N];
    constexpr Wort(const char (&text)[N]) { std::copy_n(text, N, zeichen); }
    constexpr std::string_view sicht() const { return {zeichen, N - 1}; }
};

template <Wort... W>
struct Schluessel {};

// A row's argument keys in reading order: schluessel<"ordner", "pfad">.
template <Wort... W>
inline constexpr Schluessel<W...> schluessel{};

namespace detail {

// A parameter type of a body picks the argument type that is decoded for it.
template <class T>
struct Leser {};
template <>
struct Leser<std::string> {
    static constexpr ArgTyp typ = ArgTyp::text;
    static const std::string& nehmen(const Arg& a) { return std::get<std::string>(a); }
};
template <>
struct Leser<std::uint16_t> {
    static constexpr ArgTyp typ = ArgTyp::port;
    static std::uint16_t nehmen(const Arg& a) { return std::get<std::uint16_t>(a); }
};
template <>
struct Leser<std::optional<std::string>> {
    static constexpr ArgTyp typ = ArgTyp::text_optional;
    static std::optional<std::string> nehmen(const Arg& a) {
        if (auto* s = std::get_if<std::string>(&a)) return *s;
        return std::nullopt;
    }
};

template <class P>
concept Lesbar = requires {
    Leser<std::remove_cvref_t<P>>::typ;
}
&&(!std::is_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>);

template <class T>
inline constexpr bool bewacht = false;
template <class T>
inline constexpr bool bewacht<host::Bewacht<T>> = true;

// A state the application manages, as its guarded value.
template <class P>
concept Zustand = std::is_lvalue_reference_v<P> && bewacht<std::remove_reference_t<P>>;

// What a body may take before its arguments.
template <class P>
concept Umgebung = std::same_as<P, host::App&> || std::same_as<P, host::Host&> || Zustand<P>;

// The state is looked up here, once per command, so that no body looks it up itself.
template <class P>
P umgebung(host::App& app) {
    if constexpr (std::same_as<P, host::App&>)
        return app;
    else if constexpr (std::same_as<P, host::Host&>)
        return app.host();
    else
        return app.state<std::remove_reference_t<P>>();
}

template <class R, class... P>
struct Signaturteile {
    using Rueckgabe = R;
    using Parameter = std::tuple<P...>;
};
template <class F>
struct Signatur : Signatur<decltype(&F::operator())> {};
template <class R, class... P>
struct Signatur<R (*)(P...)> : Signaturteile<R, P...> {};
template <class R, class... P>
struct Signatur<R (*)(P...) noexcept> : Signaturteile<R, P...> {};
template <class C, class R, class... P>
struct Signatur<R (C::*)(P...) const> : Signaturteile<R, P...> {};
template <class C, class R, class... P>
struct Signatur<R (C::*)(P...) const noexcept> : Signaturteile<R, P...> {};

template <class T, std::size_t I = 0>
constexpr std::size_t umgebungen() {
    if constexpr (I < std::tuple_size_v<T>) {
        if constexpr (Umgebung<std::tuple_element_t<I, T>>) return umgebungen<T, I + 1>();
    }
    return I;
}

template <std::size_t Ab, class T, std::size_t... I>
std::tuple<std::tuple_element_t<Ab + I, T>...> teil(std::index_sequence<I...>);

// The body's parameters split into what it takes from the program and its arguments.
template <class U, class A>
struct Teilung;
template <class... U, class... A>
struct Teilung<std::tuple<U...>, std::tuple<A...>> {
    static constexpr std::size_t anzahl = sizeof...(A);
    static constexpr bool lesbar = (Lesbar<A> && ...);

    static constexpr std::array<ArgTyp, sizeof...(A)> typen() { return {Leser<std::remove_cvref_t<A>>::typ...}; }

    template <class F>
    static Koerper binden(F f) {
        return [f = std::move(f)](host::App& app, const std::vector<Arg>& werte) -> Ergebnis {
            return [&]<std::size_t... I>(std::index_sequence<I...>)->Ergebnis {
                return std::invoke(f, umgebung<U>(app)..., Leser<std::remove_cvref_t<A>>::nehmen(werte[I])...);
            }
            (std::index_sequence_for<A...>{});
        };
    }
};

template <class F>
struct Koerperform {
    using Parameter = typename Signatur<F>::Parameter;
    static constexpr std::size_t u = umgebungen<Parameter>();
    using Teile = Teilung<decltype(teil<0, Parameter>(std::make_index_sequence<u>{})),
                          decltype(teil<u, Parameter>(std::make_index_sequence<std::tuple_size_v<Parameter> - u>{}))>;
    static constexpr bool gibt_ergebnis = std::same_as<typename Signatur<F>::Rueckgabe, Ergebnis>;
};

constexpr bool kleines_wort(std::string_view w) {
    return !w.empty() &&
           std::ranges::all_of(w, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

template <std::size_t N>
constexpr bool einmalig(const std::array<std::string_view, N>& namen) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (namen[i] == namen[j]) return false;
    return true;
}

template <std::size_t N>
constexpr bool port_passt(const std::array<std::string_view, N>& namen, const std::array<ArgTyp, N>& typen) {
    for (std::size_t i = 0; i < N; ++i)
        if ((namen[i] == "port") != (typen[i] == ArgTyp::port)) return false;
    return true;
}

struct ZeilenBau {
    template <class Teile, Wort... W, class F>
    static AppBefehl bauen(std::string_view name, Laufart laufart, F koerper) {
        constexpr std::array<std::string_view, sizeof...(W)> namen{W.sicht()...};
        constexpr auto typen = Teile::typen();
        static_assert(port_passt(namen, typen), "the key port, and no other key, is a std::uint16_t");
        std::vector<std::pair<std::string_view, ArgTyp>> argumente;
        for (std::size_t i = 0; i < namen.size(); ++i) argumente.emplace_back(namen[i], typen[i]);
        return AppBefehl(name, laufart, std::move(argumente), Teile::binden(std::move(koerper)));
    }
};

}  // namespace detail

// One row: name, run mode, keys and body. The body takes first what it needs of the program
// (host::App&, host::Host&, a managed state such as lokal::LokalState&), then one parameter
// for each key in the keys' order: std::string, std::uint16_t, or std::optional<std::string>
// for a key that may be missing.
template <Wort... W, class F>
AppBefehl befehl(std::string_view name, Laufart laufart, Schluessel<W...>, F koerper) {
    using Form = detail::Koerperform<F>;
    using Teile = typename Form::Teile;
    static_assert(Form::gibt_ergebnis, "a body returns an Ergebnis");
    static_assert(Teile::lesbar,
                  "after what it takes of the program a body takes std::string, std::uint16_t or "
                  "std::optional<std::string>, by value or by const reference");
    static_assert(Teile::anzahl == sizeof...(W),
                  "one key for each parameter of the body after what it takes of the program");
    static_assert((detail::kleines_wort(W.sicht()) && ...), "a key is one word of lower-case letters and digits");
    static_assert(detail::einmalig(std::array<std::string_view, sizeof...(W)>{W.sicht()...}), "a key is read once");
    if constexpr (Form::gibt_ergebnis && Teile::lesbar && Teile::anzahl == sizeof...(W))
        return detail::ZeilenBau::bauen<Teile, W...>(name, laufart, std::move(koerper));
    else
        std::unreachable();
}

const std::vector<AppBefehl>& app_befehlstabelle();

// Reads the row's keys in order; the first failure is the answer.
std::expected<std::vector<Arg>, std::string> app_argumente_lesen(const AppBefehl& befehl, const nlohmann::json& args);

// Two thread pools: workers for the tasks, a blocking pool for the slow bodies; each is made
// by its first job. Any thread may post.
class Pools {
public:
    Pools();
    ~Pools();
    void run_task(std::function<void()> job);
    void run_blocking(std::function<void()> job);

private:
    class Threads;
    std::unique_ptr<Threads> threads_;
};

// True when the name is one of the table's; false leaves the command to the host untouched.
bool app_befehl_verteilen(host::App& app, Pools& pools, host::DeliveredCommand& befehl);
// The same over another table (tests give bodies of their own). The rows must outlive the tasks.
bool app_befehl_verteilen(host::App& app, Pools& pools, host::DeliveredCommand& befehl,
                          std::span<const AppBefehl> tabelle);

}  // namespace klubwerk::app
