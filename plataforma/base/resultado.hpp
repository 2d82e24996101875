#pragma once
// Errors as values: a Resultado holds either a value or an error, never both.
// std::expected is not available in g++ 12; this is the small part of it we use.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

template <typename E>
struct Inesperado {
  E error;
};

template <typename E>
Inesperado<std::decay_t<E>> inesperado(E&& e) {
  return {std::forward<E>(e)};
}

template <typename T, typename E>
class [[nodiscard]] Resultado {
 public:
  Resultado(T valor) : dato_(std::in_place_index<0>, std::move(valor)) {}
  template <typename F>
  Resultado(Inesperado<F> e) : dato_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return dato_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& valor() & { assert(ok()); return std::get<0>(dato_); }
  const T& valor() const& { assert(ok()); return std::get<0>(dato_); }
  T&& valor() && { assert(ok()); return std::get<0>(std::move(dato_)); }
  T* operator->() { return &valor(); }
  const T* operator->() const { return &valor(); }
  T& operator*() & { return valor(); }
  const T& operator*() const& { return valor(); }

  E& error() & { assert(!ok()); return std::get<1>(dato_); }
  const E& error() const& { assert(!ok()); return std::get<1>(dato_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(dato_)); }

 private:
  std::variant<T, E> dato_;
};

// A result without a value: success or an error.
struct Nada {};

template <typename E>
using Hecho = Resultado<Nada, E>;

// An error with a message and the chain of its causes, outermost first: the
// form start-up errors take up to the process entry.
struct Falla {
  std::string mensaje;
  std::vector<std::string> causas;

  // Wraps this failure as the cause of a new, outer message.
  Falla envuelta(std::string exterior) const {
    Falla f{std::move(exterior), {mensaje}};
    f.causas.insert(f.causas.end(), causas.begin(), causas.end());
    return f;
  }
};
