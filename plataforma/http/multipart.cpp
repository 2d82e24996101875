// multipart/form-data, read lazily from the buffered body.
#include "plataforma/http/http.hpp"

#include "plataforma/http/interno.hpp"

namespace http {

namespace {

// Parameters of a header value: `; nombre=valor` or `; nombre="valor"`.
// Returns the value of `buscado` (case-insensitive name), if present.
std::optional<std::string> parametro_de(std::string_view valor, std::string_view buscado) {
  // Jumps past the main value ("form-data", "multipart/form-data"); without a ';' there are no
  // parameters and the loop never runs.
  auto pos = valor.find(';');
  while (pos != std::string_view::npos) {
    valor.remove_prefix(pos + 1);
    valor = interno::recortar(valor);
    auto igual = valor.find('=');
    if (igual == std::string_view::npos) return std::nullopt;
    std::string_view nombre = interno::recortar(valor.substr(0, igual));
    valor.remove_prefix(igual + 1);
    valor = interno::recortar(valor);
    std::string leido;
    if (!valor.empty() && valor.front() == '"') {
      std::size_t i = 1;
      for (; i < valor.size() && valor[i] != '"'; ++i) {
        // A backslash is dropped and the character after it kept, so an escaped quote does not end
        // the value: "a\"b" reads as a"b.
        if (valor[i] == '\\' && i + 1 < valor.size()) ++i;
        leido.push_back(valor[i]);
      }
      if (i >= valor.size()) return std::nullopt;
      // The next ';' is sought only past the closing quote, so one inside the quotes, as in
      // name="a;b", does not split the value.
      valor.remove_prefix(i + 1);
      pos = valor.find(';');
    } else {
      pos = valor.find(';');
      leido = std::string(interno::recortar(valor.substr(0, pos)));
    }
    // Compared only after the value is consumed, because skipping an unwanted parameter needs its
    // end as well. The first match wins.
    if (interno::iguales_sin_mayusculas(nombre, buscado)) return leido;
  }
  return std::nullopt;
}

}  // namespace

std::string_view texto_error(ErrorMultipart e) {
  switch (e) {
    case ErrorMultipart::SinFrontera: return "Invalid `boundary` for `multipart/form-data` request";
    case ErrorMultipart::Excedido: return "Failed to buffer the request body: length limit exceeded";
    // Falls to the return after the switch, which also covers a value outside the enumerators.
    case ErrorMultipart::Ilegible: break;
  }
  return "Error parsing `multipart/form-data` request";
}

Resultado<LectorMultipart, ErrorMultipart> LectorMultipart::abrir(const Solicitud& sol) {
  std::string_view tipo = sol.encabezado("content-type");
  std::string_view esencia = interno::recortar(tipo.substr(0, tipo.find(';')));
  if (!interno::iguales_sin_mayusculas(esencia, "multipart/form-data")) {
    return inesperado(ErrorMultipart::SinFrontera);
  }
  auto frontera = parametro_de(tipo, "boundary");
  if (!frontera || frontera->empty() || frontera->size() > 200) return inesperado(ErrorMultipart::SinFrontera);
  // Must come before the reader is built: an exceeded body was not kept, and its empty text would
  // be reported as Ilegible instead.
  if (sol.cuerpo_excedido()) return inesperado(ErrorMultipart::Excedido);
  // The reader holds a view of the body, not a copy, so `sol` must outlive it.
  return LectorMultipart(sol.cuerpo(), "--" + *frontera);
}

// Between calls `resto_` starts just past a delimiter line, at the headers of the next part. Each
// call consumes one part and the delimiter after it.
Resultado<std::optional<ParteMultipart>, ErrorMultipart> LectorMultipart::siguiente() {
  using Salida = Resultado<std::optional<ParteMultipart>, ErrorMultipart>;
  if (fin_) return Salida(std::nullopt);
  // Ends the reader as well: the error is returned once, and later calls give nothing, just as
  // after the closing boundary.
  auto falla = [this] {
    fin_ = true;
    return inesperado(ErrorMultipart::Ilegible);
  };
  if (primero_) {
    primero_ = false;
    // A preamble before the first delimiter is allowed and ignored.
    std::size_t pos = 0;
    if (resto_.substr(0, frontera_.size()) != frontera_) {
      pos = resto_.find("\r\n" + frontera_);
      if (pos == std::string_view::npos) return falla();
      // Steps over the CR LF that was matched too. With "hola\r\n--X\r\n" the match is at 4, `pos`
      // becomes 6, and 6 + 3 characters are removed.
      pos += 2;
    }
    resto_.remove_prefix(pos + frontera_.size());
    if (resto_.substr(0, 2) == "--") {
      fin_ = true;
      return Salida(std::nullopt);
    }
    while (!resto_.empty() && (resto_.front() == ' ' || resto_.front() == '\t')) resto_.remove_prefix(1);
    // Also refuses a longer boundary that merely starts with ours, such as "--XY" for "--X".
    if (resto_.substr(0, 2) != "\r\n") return falla();
    resto_.remove_prefix(2);
  }

  ParteMultipart parte;
  bool con_disposicion = false;
  while (true) {
    auto fin_linea = resto_.find("\r\n");
    if (fin_linea == std::string_view::npos) return falla();
    std::string_view linea = resto_.substr(0, fin_linea);
    resto_.remove_prefix(fin_linea + 2);
    // The blank line closing the headers is already removed here, so `resto_` is at the first byte
    // of data.
    if (linea.empty()) break;
    auto dos_puntos = linea.find(':');
    if (dos_puntos == std::string_view::npos) return falla();
    std::string_view nombre = interno::recortar(linea.substr(0, dos_puntos));
    std::string_view valor = interno::recortar(linea.substr(dos_puntos + 1));
    if (interno::iguales_sin_mayusculas(nombre, "content-disposition")) {
      auto campo = parametro_de(valor, "name");
      if (!campo) return falla();
      con_disposicion = true;
      parte.nombre = *campo;
      parte.nombre_archivo = parametro_de(valor, "filename");
    } else if (interno::iguales_sin_mayusculas(nombre, "content-type")) {
      parte.tipo = std::string(valor);
    }
  }
  if (!con_disposicion) return falla();

  // The line break before the boundary belongs to the delimiter: "abc\r\n--X" yields the data
  // "abc".
  std::string delimitador = "\r\n" + frontera_;
  auto fin_datos = resto_.find(delimitador);
  if (fin_datos == std::string_view::npos) return falla();
  parte.datos = resto_.substr(0, fin_datos);
  resto_.remove_prefix(fin_datos + delimitador.size());
  if (resto_.substr(0, 2) == "--") {
    // This part is still returned; the next call reports the end, and whatever follows the closing
    // boundary is ignored.
    fin_ = true;
  } else {
    while (!resto_.empty() && (resto_.front() == ' ' || resto_.front() == '\t')) resto_.remove_prefix(1);
    if (resto_.substr(0, 2) != "\r\n") return falla();
    resto_.remove_prefix(2);
  }
  return Salida(std::optional<ParteMultipart>(std::move(parte)));
}

}  // namespace http
