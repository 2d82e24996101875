/*
 * Reads a TrueType or OpenType file far enough to map characters to glyphs and measure them, and
 * writes a smaller font holding only chosen outlines. Parsing locates the tables and checks their
 * bounds once, then picks a character map and a name; the lookups afterwards rely on the positions
 * and flags it stored. Numbers in the file are big-endian and are read through checked helpers.
 * The smaller font keeps the original glyph numbers, so numbers found by lookup in the source
 * remain valid in it.
 */
#include "facturacion/src/pdf/truetype.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace facturacion::pdf {
namespace {

// Every read names an absolute position and is checked against the buffer.
std::optional<std::uint16_t> u16(std::string_view d, std::size_t pos) {
  // Testing pos first keeps the subtraction from wrapping below zero.
  if (pos >= d.size() || d.size() - pos < 2) return std::nullopt;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(d[pos]) << 8) |
                                    static_cast<unsigned char>(d[pos + 1]));
}

std::optional<std::uint32_t> u32(std::string_view d, std::size_t pos) {
  auto alto = u16(d, pos);
  auto bajo = alto ? u16(d, pos + 2) : std::nullopt;
  if (!bajo) return std::nullopt;
  return (static_cast<std::uint32_t>(*alto) << 16) | *bajo;
}

// Reinterprets the 16 bits as two's complement: 0xFFFE becomes -2.
std::int16_t con_signo(std::uint16_t v) { return static_cast<std::int16_t>(v); }

// The array of five is four characters and the terminator, so a tag of another length does not
// compile. That is why "cvt " carries its space.
constexpr std::uint32_t etiqueta(const char (&t)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
}

// Overwrites bytes that must already exist, with no bounds check. The agregar functions are the
// ones that grow the string.
void poner16(std::string& s, std::size_t pos, std::uint16_t v) {
  s[pos] = static_cast<char>(v >> 8);
  s[pos + 1] = static_cast<char>(v & 0xFF);
}

void poner32(std::string& s, std::size_t pos, std::uint32_t v) {
  poner16(s, pos, static_cast<std::uint16_t>(v >> 16));
  poner16(s, pos + 2, static_cast<std::uint16_t>(v & 0xFFFF));
}

void agregar16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xFF);
}

void agregar32(std::string& s, std::uint32_t v) {
  agregar16(s, static_cast<std::uint16_t>(v >> 16));
  agregar16(s, static_cast<std::uint16_t>(v & 0xFFFF));
}

// Sums the data as big-endian 32-bit words, wrapping at 2^32. Missing bytes of the last word count
// as zero, so a table has the same sum before and after its padding.
std::uint32_t suma_control(std::string_view datos) {
  std::uint32_t suma = 0;
  for (std::size_t i = 0; i < datos.size(); i += 4) {
    std::uint32_t palabra = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      palabra <<= 8;
      if (i + j < datos.size()) palabra |= static_cast<unsigned char>(datos[i + j]);
    }
    suma += palabra;
  }
  return suma;
}

}  // namespace

// Fails on an unreadable directory, a listed table outside the file, or missing head, hhea or
// maxp. The other tables may be absent, and each method that needs one checks for it.
Resultado<FuenteTrueType, std::string> FuenteTrueType::leer(std::string_view datos) {
  FuenteTrueType f;
  f.datos_ = datos;
  auto version = u32(datos, 0);
  if (!version) return inesperado(std::string("archivo demasiado corto"));
  std::size_t cara = 0;
  // A collection starts with a list of faces, and only the first is used. Table offsets inside it
  // still count from the start of the file, so just the directory is read relative to cara.
  if (*version == etiqueta("ttcf")) {
    auto caras = u32(datos, 8);
    auto primera = u32(datos, 12);
    if (!caras || *caras == 0 || !primera) return inesperado(std::string("colección de fuentes ilegible"));
    cara = *primera;
    version = u32(datos, cara);
    if (!version) return inesperado(std::string("colección de fuentes ilegible"));
  }
  if (*version != 0x00010000 && *version != etiqueta("true") && *version != etiqueta("OTTO")) {
    return inesperado(std::string("no es una fuente TrueType ni OpenType"));
  }
  auto num_tablas = u16(datos, cara + 4);
  if (!num_tablas) return inesperado(std::string("directorio de tablas ilegible"));

  struct Buscada {
    std::uint32_t etiqueta;
    Tabla* tabla;
  };
  const std::array<Buscada, 12> buscadas{{{etiqueta("head"), &f.head_}, {etiqueta("hhea"), &f.hhea_},
                                          {etiqueta("maxp"), &f.maxp_}, {etiqueta("cmap"), &f.cmap_},
                                          {etiqueta("hmtx"), &f.hmtx_}, {etiqueta("loca"), &f.loca_},
                                          {etiqueta("glyf"), &f.glyf_}, {etiqueta("cvt "), &f.cvt_},
                                          {etiqueta("fpgm"), &f.fpgm_}, {etiqueta("prep"), &f.prep_},
                                          {etiqueta("OS/2"), &f.os2_}, {etiqueta("name"), &f.name_}}};
  // Each record has 16 bytes: tag, checksum, offset and length. The checksum is not read.
  for (std::size_t i = 0; i < *num_tablas; ++i) {
    const std::size_t registro = cara + 12 + 16 * i;
    auto tag = u32(datos, registro);
    auto inicio = u32(datos, registro + 8);
    auto largo = u32(datos, registro + 12);
    if (!tag || !inicio || !largo) return inesperado(std::string("directorio de tablas truncado"));
    for (const auto& b : buscadas) {
      // The first record of a repeated tag wins.
      if (b.etiqueta != *tag || b.tabla->presente) continue;
      // Comparing against the space left avoids adding two values from the file. After this check,
      // substr with a table's offset and length stays inside the data.
      if (*inicio > datos.size() || *largo > datos.size() - *inicio) {
        return inesperado(std::string("una tabla queda fuera del archivo"));
      }
      *b.tabla = Tabla{*inicio, *largo, true};
    }
  }
  // The minimum lengths cover the fixed offsets read below: head up to 50, hhea up to 34 and maxp
  // at 4, each two bytes wide.
  if (!f.head_.presente || f.head_.largo < 54) return inesperado(std::string("falta la tabla head"));
  if (!f.hhea_.presente || f.hhea_.largo < 36) return inesperado(std::string("falta la tabla hhea"));
  if (!f.maxp_.presente || f.maxp_.largo < 6) return inesperado(std::string("falta la tabla maxp"));

  // The checks above guarantee these reads.
  const std::size_t h = f.head_.inicio;
  // Widths are divided by this value, so a stored 0 becomes 1.
  f.unidades_em_ = std::max<std::uint16_t>(1, *u16(datos, h + 18));
  f.medidas_.x_min = con_signo(*u16(datos, h + 36));
  f.medidas_.y_min = con_signo(*u16(datos, h + 38));
  f.medidas_.x_max = con_signo(*u16(datos, h + 40));
  f.medidas_.y_max = con_signo(*u16(datos, h + 42));
  f.loca_larga_ = *u16(datos, h + 50) != 0;
  f.num_glifos_ = *u16(datos, f.maxp_.inicio + 4);
  f.medidas_.ascendente = con_signo(*u16(datos, f.hhea_.inicio + 4));
  f.medidas_.descendente = con_signo(*u16(datos, f.hhea_.inicio + 6));
  // The ascender serves as cap height unless OS/2 version 2 or later supplies one below.
  f.medidas_.altura_mayusculas = f.medidas_.ascendente;
  const std::uint16_t metricas = *u16(datos, f.hhea_.inicio + 34);
  // Each metric takes 4 bytes, an advance and a side bearing. The count is accepted only if the
  // table holds them all, which keeps the reads in avance inside hmtx.
  if (f.hmtx_.presente && metricas >= 1 && std::size_t{metricas} * 4 <= f.hmtx_.largo) {
    f.num_metricas_h_ = metricas;
  }
  if (f.loca_.presente && f.glyf_.presente) {
    const std::size_t entrada = f.loca_larga_ ? 4 : 2;
    // loca has one entry more than there are glyphs, to mark where the last one ends: 100 glyphs
    // with long offsets need 404 bytes. This flag is what rango_glifo and subconjunto depend on.
    f.contornos_ = (std::size_t{f.num_glifos_} + 1) * entrada <= f.loca_.largo;
  }
  if (f.os2_.presente && f.os2_.largo >= 90) {
    auto version_os2 = u16(datos, f.os2_.inicio);
    if (version_os2 && *version_os2 >= 2) f.medidas_.altura_mayusculas = con_signo(*u16(datos, f.os2_.inicio + 88));
  }
  // Both calls use the data and table positions stored above, so they come last.
  f.elegir_mapa();
  f.leer_nombre();
  return f;
}

// Picks the best character map by rank, lower being better, and stores its place and format for
// glifo. Format 12 comes first because format 4 cannot reach past U+FFFF.
void FuenteTrueType::elegir_mapa() {
  if (!cmap_.presente) return;
  const std::string_view c = datos_.substr(cmap_.inicio, cmap_.largo);
  auto cuantos = u16(c, 2);
  if (!cuantos) return;
  // Higher than the ranks below, so the first usable map is accepted.
  int mejor = 100;
  for (std::size_t i = 0; i < *cuantos; ++i) {
    auto plataforma = u16(c, 4 + 8 * i);
    auto codificacion = u16(c, 6 + 8 * i);
    auto desplazamiento = u32(c, 8 + 8 * i);
    // A truncated list ends the search but keeps a map already chosen.
    if (!plataforma || !codificacion || !desplazamiento) return;
    auto formato = u16(c, *desplazamiento);
    if (!formato || (*formato != 4 && *formato != 12)) continue;
    // Full Unicode maps first, then the Basic Multilingual Plane ones.
    int rango;
    if (*formato == 12 && (*plataforma == 3 || *plataforma == 0)) {
      rango = *plataforma == 3 ? 0 : 1;
    } else if (*formato == 4 && *plataforma == 3 && *codificacion == 1) {
      rango = 2;
    } else if (*formato == 4 && *plataforma == 0) {
      rango = 3;
    } else if (*formato == 4 && *plataforma == 3 && *codificacion == 0) {
      rango = 4;
    } else {
      continue;
    }
    // Between maps of equal rank the first one stays.
    if (rango >= mejor) continue;
    std::optional<std::uint32_t> largo;
    if (*formato == 4) {
      // Format 4 has a 16-bit length at offset 2, format 12 a 32-bit one at offset 4.
      if (auto l = u16(c, *desplazamiento + 2)) largo = *l;
    } else {
      largo = u32(c, *desplazamiento + 4);
    }
    if (!largo) continue;
    // A declared length past the table is cut to the table: the lookups stay inside.
    const std::size_t disponible = c.size() - *desplazamiento;
    // The rank is taken only once the length is readable, so a broken map does not shut out a
    // worse but usable one.
    mejor = rango;
    mapa_inicio_ = cmap_.inicio + *desplazamiento;
    mapa_largo_ = std::min<std::size_t>(*largo, disponible);
    mapa_formato_ = *formato;
  }
}

// Looks for name ID 6, the PostScript name, and keeps only ASCII letters, digits, "-" and "_", up
// to 63 characters. Without a usable record nombre_ is left as it was.
void FuenteTrueType::leer_nombre() {
  if (!name_.presente) return;
  const std::string_view n = datos_.substr(name_.inicio, name_.largo);
  auto cuantos = u16(n, 2);
  auto cadenas = u16(n, 4);
  if (!cuantos || !cadenas) return;
  for (std::size_t i = 0; i < *cuantos; ++i) {
    const std::size_t r = 6 + 12 * i;
    auto plataforma = u16(n, r);
    auto id = u16(n, r + 6);
    auto largo = u16(n, r + 8);
    auto desplazamiento = u16(n, r + 10);
    if (!plataforma || !id || !largo || !desplazamiento) return;
    if (*id != 6 || (*plataforma != 1 && *plataforma != 3)) continue;
    const std::size_t inicio = std::size_t{*cadenas} + *desplazamiento;
    // An entry pointing outside the table is skipped, as a later one may be good.
    if (inicio > n.size() || *largo > n.size() - inicio) continue;
    const std::string_view crudo = n.substr(inicio, *largo);
    std::string nombre;
    const std::size_t paso = *plataforma == 3 ? 2 : 1;  // Windows names are UTF-16BE
    // For UTF-16BE j sits on the low byte and j - 1 on the high one, so the bytes 00 41 00 20 00
    // 42 give "AB": the space is filtered out.
    for (std::size_t j = paso - 1; j < crudo.size() && nombre.size() < 63; j += paso) {
      const char ch = crudo[j];
      if (paso == 2 && crudo[j - 1] != 0) continue;
      const bool valido = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                          ch == '-' || ch == '_';
      if (valido) nombre += ch;
    }
    // A name left empty by the filter does not count, and the search goes on.
    if (!nombre.empty()) {
      nombre_ = std::move(nombre);
      return;
    }
  }
}

// Returns nothing for a character without a glyph. The number may still exceed the font's glyph
// count, so ancho_texto and avance compare it with num_glifos_.
std::optional<std::uint16_t> FuenteTrueType::glifo(char32_t punto) const {
  if (mapa_formato_ == 0) return std::nullopt;
  const std::string_view m = datos_.substr(mapa_inicio_, mapa_largo_);
  std::uint32_t g = 0;
  if (mapa_formato_ == 4) {
    if (punto > 0xFFFF) return std::nullopt;
    auto doble = u16(m, 6);
    if (!doble) return std::nullopt;
    // The header stores twice the number of segments. Four parallel arrays follow, with two
    // padding bytes after the first.
    const std::size_t segmentos = *doble / 2;
    const std::size_t finales = 14;
    const std::size_t iniciales = finales + 2 * segmentos + 2;
    const std::size_t deltas = iniciales + 2 * segmentos;
    const std::size_t rangos = deltas + 2 * segmentos;
    // With all four arrays inside the map, the unchecked reads below cannot fail.
    if (rangos + 2 * segmentos > m.size()) return std::nullopt;
    // First segment whose end is not below the character; a file whose ends
    // are out of order only gets wrong answers here, never a bad read.
    std::size_t bajo = 0, alto = segmentos;
    while (bajo < alto) {
      const std::size_t medio = (bajo + alto) / 2;
      if (*u16(m, finales + 2 * medio) < punto) {
        bajo = medio + 1;
      } else {
        alto = medio;
      }
    }
    if (bajo == segmentos) return std::nullopt;
    const std::uint16_t inicio = *u16(m, iniciales + 2 * bajo);
    // The segment found ends at or after the character but may start after it, which means the
    // character is in a gap.
    if (punto < inicio) return std::nullopt;
    const std::uint16_t delta = *u16(m, deltas + 2 * bajo);
    const std::uint16_t rango = *u16(m, rangos + 2 * bajo);
    if (rango == 0) {
      // The sum wraps at 65536, which lets a delta act as negative: 0x41 + 0xFFE4 gives 0x25.
      g = (punto + delta) & 0xFFFF;
    } else {
      // The range offset counts from its own position in the array, hence the base. It comes from
      // the file and can point past the map, so this read is checked.
      auto valor = u16(m, rangos + 2 * bajo + rango + 2 * (punto - inicio));
      // A stored 0 means no glyph and must be caught before delta turns it into some other number.
      if (!valor || *valor == 0) return std::nullopt;
      g = (*valor + delta) & 0xFFFF;
    }
  } else {
    auto grupos = u32(m, 12);
    // Reading the count at 12 proves the map has at least 16 bytes, so the subtraction cannot
    // wrap. The division checks that all 12-byte groups fit.
    if (!grupos || *grupos > (m.size() - 16) / 12) return std::nullopt;
    std::size_t bajo = 0, alto = *grupos;
    while (bajo < alto) {
      const std::size_t medio = (bajo + alto) / 2;
      // A group holds first character, last character and first glyph. The search finds the first
      // group whose last character is not below the one wanted.
      if (*u32(m, 16 + 12 * medio + 4) < punto) {
        bajo = medio + 1;
      } else {
        alto = medio;
      }
    }
    if (bajo == *grupos) return std::nullopt;
    const std::uint32_t inicio = *u32(m, 16 + 12 * bajo);
    if (punto < inicio) return std::nullopt;
    // Added in 64 bits so that a large first glyph cannot wrap round into a valid-looking number.
    const std::uint64_t calculado = std::uint64_t{*u32(m, 16 + 12 * bajo + 8)} + (punto - inicio);
    if (calculado > 0xFFFF) return std::nullopt;
    g = static_cast<std::uint32_t>(calculado);
  }
  // Glyph 0 is the missing-glyph shape, so it is reported as no glyph.
  if (g == 0) return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

std::optional<std::uint16_t> FuenteTrueType::avance(std::uint16_t glifo) const {
  if (num_metricas_h_ == 0 || glifo >= num_glifos_) return std::nullopt;
  // Glyphs past numberOfHMetrics share the last advance.
  const std::size_t i = std::min<std::size_t>(glifo, num_metricas_h_ - 1);
  return u16(datos_, hmtx_.inicio + 4 * i);
}

// Gives the absolute position in datos_ and the length of a glyph's outline. The length is 0 for a
// glyph with no outline, such as a space.
std::optional<std::pair<std::size_t, std::size_t>> FuenteTrueType::rango_glifo(std::uint16_t glifo) const {
  if (!contornos_ || glifo >= num_glifos_) return std::nullopt;
  std::size_t a, b;
  if (loca_larga_) {
    auto x = u32(datos_, loca_.inicio + 4 * std::size_t{glifo});
    auto y = u32(datos_, loca_.inicio + 4 * (std::size_t{glifo} + 1));
    if (!x || !y) return std::nullopt;
    a = *x, b = *y;
  } else {
    auto x = u16(datos_, loca_.inicio + 2 * std::size_t{glifo});
    auto y = u16(datos_, loca_.inicio + 2 * (std::size_t{glifo} + 1));
    if (!x || !y) return std::nullopt;
    // Short entries store half the offset: 50 means byte 100.
    a = std::size_t{*x} * 2, b = std::size_t{*y} * 2;
  }
  // Rejecting a > b keeps the length from wrapping, and the second test keeps the outline inside
  // glyf.
  if (a > b || b > glyf_.largo) return std::nullopt;
  return std::make_pair(glyf_.inicio + a, b - a);
}

// Writes a font with the same glyph count and numbering, where unused glyphs have empty outlines.
// That is why hhea, hmtx and maxp can be copied unchanged. No cmap is written, so glyphs in the
// result are addressed by number.
Resultado<std::string, std::string> FuenteTrueType::subconjunto(const std::set<std::uint16_t>& pedidos) const {
  if (!contornos_) return inesperado(std::string("la fuente no tiene contornos TrueType"));

  // The requested glyphs, glyph 0 (what viewers show for a missing glyph) and,
  // through composite glyphs, their parts. The visited set ends any cycle.
  std::vector<bool> usados(num_glifos_, false);
  std::vector<std::uint16_t> pendientes;
  // Numbers past the glyph count are ignored, whether they come from the caller or from a
  // composite glyph.
  const auto marcar = [&](std::uint16_t g) {
    if (g < num_glifos_ && !usados[g]) usados[g] = true, pendientes.push_back(g);
  };
  marcar(0);
  for (auto g : pedidos) marcar(g);
  while (!pendientes.empty()) {
    const std::uint16_t g = pendientes.back();
    pendientes.pop_back();
    auto rango = rango_glifo(g);
    // Ten bytes is the glyph header; anything shorter has no parts to follow.
    if (!rango || rango->second < 10) continue;
    const std::string_view glifo = datos_.substr(rango->first, rango->second);
    // A negative contour count marks a composite glyph. Simple ones need nothing more.
    if (con_signo(*u16(glifo, 0)) >= 0) continue;
    std::size_t pos = 10;
    while (true) {
      auto banderas = u16(glifo, pos);
      auto parte = u16(glifo, pos + 2);
      if (!banderas || !parte) break;
      marcar(*parte);
      // Flags and glyph number take 4 bytes, and the two arguments 4 more as words or 2 as bytes.
      // The scale that follows has one, two or four 16-bit values. Flags 0x0029 therefore advance
      // 4 + 4 + 2 = 10.
      pos += 4 + ((*banderas & 0x0001) ? 4 : 2);
      if (*banderas & 0x0008) {
        pos += 2;
      } else if (*banderas & 0x0040) {
        pos += 4;
      } else if (*banderas & 0x0080) {
        pos += 8;
      }
      // This bit says another part follows.
      if (!(*banderas & 0x0020)) break;
    }
  }

  std::string glyf;
  std::string loca;
  for (std::size_t g = 0; g < num_glifos_; ++g) {
    // Written before the outline is added, so an unused glyph starts where the next one starts and
    // is empty. If glyph 0 has 14 bytes and glyph 1 is unused, the entries begin 0, 16, 16.
    agregar32(loca, static_cast<std::uint32_t>(glyf.size()));
    if (!usados[g]) continue;
    if (auto rango = rango_glifo(static_cast<std::uint16_t>(g))) {
      glyf.append(datos_.substr(rango->first, rango->second));
      while (glyf.size() % 4) glyf += '\0';
    }
  }
  // The closing entry marks the end of the last glyph.
  agregar32(loca, static_cast<std::uint32_t>(glyf.size()));

  std::string head(datos_.substr(head_.inicio, head_.largo));
  poner32(head, 8, 0);   // checkSumAdjustment, set once the file is whole
  poner16(head, 50, 1);  // the new 'loca' has long offsets

  struct Salida {
    const char* etiqueta;
    std::string datos;
  };
  std::vector<Salida> tablas;
  // Tables the source lacks are left out, and n below counts only those really added.
  const auto copia = [&](const char* tag, const Tabla& t) {
    if (t.presente) tablas.push_back({tag, std::string(datos_.substr(t.inicio, t.largo))});
  };
  // In tag order, as the directory must be.
  copia("OS/2", os2_);
  copia("cvt ", cvt_);
  copia("fpgm", fpgm_);
  tablas.push_back({"glyf", std::move(glyf)});
  tablas.push_back({"head", std::move(head)});
  copia("hhea", hhea_);
  copia("hmtx", hmtx_);
  tablas.push_back({"loca", std::move(loca)});
  copia("maxp", maxp_);
  copia("name", name_);
  copia("prep", prep_);

  const auto n = static_cast<std::uint16_t>(tablas.size());
  // The directory header needs the largest power of two not above n. With 11 tables that is 8,
  // exponent 3, giving 128, 3 and 48 for the three fields.
  std::uint16_t potencia = 1, exponente = 0;
  while (potencia * 2 <= n) potencia *= 2, ++exponente;
  std::string salida;
  agregar32(salida, 0x00010000);
  agregar16(salida, n);
  agregar16(salida, static_cast<std::uint16_t>(potencia * 16));
  agregar16(salida, exponente);
  agregar16(salida, static_cast<std::uint16_t>(n * 16 - potencia * 16));
  // Data starts right after the header and the directory, at 188 for 11 tables.
  std::size_t desplazamiento = 12 + 16 * std::size_t{n};
  std::size_t posicion_head = 0;
  for (const auto& t : tablas) {
    salida.append(t.etiqueta, 4);
    // The sum for head is taken while its adjustment field is still zero, as the format requires.
    agregar32(salida, suma_control(t.datos));
    agregar32(salida, static_cast<std::uint32_t>(desplazamiento));
    agregar32(salida, static_cast<std::uint32_t>(t.datos.size()));
    if (std::string_view(t.etiqueta, 4) == "head") posicion_head = desplazamiento;
    // The directory states the real length, but the position advances by the padded one. It must
    // match the padding written in the next loop, or later offsets would point to the wrong bytes.
    desplazamiento += (t.datos.size() + 3) / 4 * 4;
  }
  for (const auto& t : tablas) {
    salida += t.datos;
    while (salida.size() % 4) salida += '\0';
  }
  // The sum is taken over the finished file with the field still zero. Storing the difference
  // makes the whole file add up to the constant, so no byte may change after this.
  poner32(salida, posicion_head + 8, 0xB1B0AFBA - suma_control(salida));
  return salida;
}

}  // namespace facturacion::pdf
