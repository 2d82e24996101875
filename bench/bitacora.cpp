// Event-log writes per second with eight threads writing at once (each a real
// INSERT on the pool plus a broadcast to one listening stream), and the cost
// of one rate-limiter call with 10,000 live keys.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db.hpp"
#include "state.hpp"

namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

double segundos(Reloj::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// The pool, the event channel and the limiter hang from one EstadoApp that the writers share by
// reference. The two measurements run in turn, and the threads of the first are joined before the
// second starts.
int main() {
  std::random_device azar;
  const fs::path carpeta = fs::temp_directory_path() / ("brenvoli-bench-" + std::to_string(azar()));
  fs::create_directories(carpeta);

  auto pool = db::abrir_base(carpeta);
  if (!pool) {
    std::fprintf(stderr, "no se pudo abrir la base: %s\n", pool.error().mensaje.c_str());
    return 1;
  }
  EstadoApp estado;
  estado.db = *pool;
  estado.eventos = std::make_shared<state::CanalEventos>();
  estado.limites = std::make_shared<state::Limites>();

  // One listening stream that drains as an SSE stream would.
  std::atomic<bool> fin = false;
  // Plain integers are enough: the listener thread alone changes them while it runs, and main
  // touches them again only after joining it.
  std::uint64_t recibidos = 0, perdidos = 0;
  auto receptor = estado.eventos->suscribir();
  std::thread oyente([&] {
    while (!fin) {
      // The wait is cut at 50 ms so that the loop sees `fin` soon even when no event arrives.
      auto lote = receptor->esperar(std::chrono::milliseconds(50));
      recibidos += lote.eventos.size();
      perdidos += lote.perdidos;
    }
  });

  constexpr int kHilos = 8;
  constexpr int kPorHilo = 1500;
  std::vector<std::thread> hilos;
  const auto inicio = Reloj::now();
  for (int h = 0; h < kHilos; ++h) {
    hilos.emplace_back([&, h] {
      for (int i = 0; i < kPorHilo; ++i) {
        state::registrar_bitacora(estado, "org-" + std::to_string(h), "pago", "✅ Pago recibido de prueba",
                                  "01HXBENCH" + std::to_string(i), 12345);
      }
    });
  }
  for (auto& t : hilos) t.join();
  const double duracion = segundos(Reloj::now() - inicio);
  // The order matters: the writers have ended, the listener then stops, and what is still queued
  // is taken last. Otherwise the final events would be missing from the count.
  fin = true;
  oyente.join();
  auto tail = receptor->tomar();
  recibidos += tail.eventos.size();
  perdidos += tail.perdidos;

  // Counted in the table itself, to compare with the 8 × 1500 = 12,000 calls made.
  std::int64_t filas = (*pool)->tomar()->execAndGet("SELECT count(*) FROM bitacora").getInt64();
  std::printf("bitácora: %d escrituras con %d hilos en %.3f s = %.0f escrituras/s (filas %lld, eventos %llu, "
              "perdidos por el oyente %llu)\n",
              kHilos * kPorHilo, kHilos, duracion, kHilos * kPorHilo / duracion, static_cast<long long>(filas),
              static_cast<unsigned long long>(recibidos), static_cast<unsigned long long>(perdidos));
  std::fflush(stdout);

  // Rate limiter: 10,000 live keys, then calls spread over them (allowed and
  // refused alike, as a login limiter sees them).
  constexpr int kClaves = 10'000;
  std::vector<std::string> claves;
  claves.reserve(kClaves);
  for (int i = 0; i < kClaves; ++i) claves.push_back("login:10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  for (const auto& c : claves) state::limitar_frecuencia(estado, c, 12, 600);

  constexpr int kLlamadas = 1'000'000;
  std::uint64_t permitidas = 0;
  const auto t0 = Reloj::now();
  // 7919 shares no factor with 10,000, so the index visits every key before repeating (0, 7919,
  // 5838, ...), 100 times each in all. The cast keeps the product, which reaches 7.9 thousand
  // million, from overflowing an int.
  for (int i = 0; i < kLlamadas; ++i) permitidas += state::limitar_frecuencia(estado, claves[(static_cast<std::size_t>(i) * 7919) % kClaves], 12, 600);
  const double ns = segundos(Reloj::now() - t0) * 1e9 / kLlamadas;
  std::printf("limitar_frecuencia con %zu claves vivas: %.0f ns por llamada (%llu de %d permitidas)\n",
              estado.limites->claves(), ns, static_cast<unsigned long long>(permitidas), kLlamadas);

  std::error_code ec;
  // With an error code, a failed removal does not throw.
  fs::remove_all(carpeta, ec);
  return 0;
}
