// The SPEI participant table and the CLABE analysis of the hub's tool.
#include "modulos/conectores/conectores.hpp"

#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "modulos/egresos/egresos.hpp"

namespace modulos::conectores {
namespace {

// The last three digits of each key are the bank code that opens a CLABE. Lookups scan from the
// start, so the order is free, but of two keys with equal last digits only the first would be
// found by code. The size must match the list: a spare slot would be a zero key with an empty
// name, and would answer to code 0.
const std::array<Institucion, 97> kInstituciones{{
    {40133, "ACTINVER"},        {40062, "AFIRME"},          {90721, "albo"},            {90660, "Altor"},
    {90706, "ARCUS FI"},        {90659, "ASP INTEGRA OPC"}, {40127, "AZTECA"},          {37166, "BaBien"},
    {40030, "BAJIO"},           {40002, "BANAMEX"},         {40154, "BANCO COVALTO"},   {37006, "BANCOMEXT"},
    {40137, "BANCOPPEL"},       {40160, "BANCO S3"},        {40152, "BANCREA"},         {37019, "BANJERCITO"},
    {40147, "BANKAOOL"},        {40106, "BANK OF AMERICA"}, {40159, "BANK OF CHINA"},   {37009, "BANOBRAS"},
    {40072, "BANORTE"},         {40058, "BANREGIO"},        {40060, "BANSI"},           {2001, "BANXICO"},
    {40129, "BARCLAYS"},        {40145, "BBASE"},           {40012, "BBVA MEXICO"},     {40112, "BMONEX"},
    {90677, "CAJA POP MEXICA"}, {90683, "CAJA TELEFONIST"}, {90715, "CASHI CUENTA"},    {40124, "CITI MEXICO"},
    {90730, "Clip"},            {90901, "CLS"},             {90903, "CoDi Valida"},     {40130, "COMPARTAMOS"},
    {40140, "CONSUBANCO"},      {90725, "COOPDESARROLLO"},  {90652, "CREDICAPITAL"},    {90688, "CREDICLUB"},
    {90680, "CRISTOBAL COLON"}, {90723, "Cuenca"},          {90729, "Dep y Pag Dig"},   {40151, "DONDE"},
    {90616, "FINAMEX"},         {90634, "FINCOMUN"},        {90734, "FINCO PAY"},       {90738, "FINTOC"},
    {90699, "FONDEADORA"},      {90685, "FONDO (FIRA)"},    {90601, "GBM"},             {40167, "HEY BANCO"},
    {37168, "HIPOTECARIA FED"}, {40021, "HSBC"},            {40155, "ICBC"},            {40036, "INBURSA"},
    {90902, "INDEVAL"},         {40150, "INMOBILIARIO"},    {40136, "INTERCAM BANCO"},  {40059, "INVEX"},
    {40110, "JP MORGAN"},       {40128, "KAPITAL"},         {90661, "KLAR"},            {90653, "KUSPIT"},
    {90670, "LIBERTAD"},        {90602, "MASARI"},          {90722, "Mercado Pago W"},  {90720, "MexPago"},
    {40042, "MIFEL"},           {40158, "MIZUHO BANK"},     {90600, "MONEXCB"},         {40108, "MUFG"},
    {40132, "MULTIVA BANCO"},   {37135, "NAFIN"},           {40638, "NUBANK"},          {90710, "NVIO"},
    {40148, "PAGATODO"},        {90732, "Peibo"},           {90714, "PPBALANCEMX"},     {90620, "PROFUTURO"},
    {40170, "REVOLUT BANK"},    {40156, "SABADELL"},        {40014, "SANTANDER"},       {40044, "SCOTIABANK"},
    {40157, "SHINHAN"},         {90728, "SPIN BY OXXO"},    {90646, "STP"},             {90703, "TESORED"},
    {90684, "TRANSFER"},        {90727, "TRANSFER DIRECT"}, {90631, "TRF"},             {40138, "UALA"},
    {90656, "UNAGRA"},          {90617, "VALMEX"},          {90605, "VALUE"},           {40113, "VE POR MAS"},
    {40141, "VOLKSWAGEN"},
}};

// A separator the CLABE may be typed with: a hyphen or Unicode white space.
bool separador(UChar32 c) { return c == '-' || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

// The span points into the static table, so it stays valid for the whole run.
std::span<const Institucion> INSTITUCIONES() { return kInstituciones; }

// Matches the full key, as in 40012, where institucion_por_codigo() takes only its last three
// digits. An unknown key gives nullopt.
std::optional<std::string_view> institucion(std::int32_t clave) {
  for (const auto& i : kInstituciones)
    if (i.clave == clave) return i.nombre;
  return std::nullopt;
}

// Code 12 finds 40012, BBVA MEXICO, and code 1 finds 2001, BANXICO.
std::optional<std::string_view> institucion_por_codigo(std::uint32_t codigo) {
  for (const auto& i : kInstituciones)
    if (static_cast<std::uint32_t>(i.clave % 1000) == codigo) return i.nombre;
  return std::nullopt;
}

nlohmann::ordered_json AnalisisClabe::escribir() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["clabe"] = clabe;
  j["valida"] = valida;
  j["banco"] = banco;
  j["codigo_banco"] = codigo_banco;
  j["plaza"] = plaza;
  j["cuenta"] = cuenta;
  j["digito"] = digito;
  // Null means that fewer than 17 digits were typed, so no check digit could be worked out.
  j["digito_esperado"] = digito_esperado ? nlohmann::ordered_json(*digito_esperado) : nlohmann::ordered_json(nullptr);
  j["mensaje"] = mensaje;
  return j;
}

// Collects the ASCII digits of a typed CLABE and describes them even when it is incomplete or
// wrong, so the page can show the bank and the parts found so far. Separators are skipped; any
// other character makes the result invalid without stopping the analysis.
AnalisisClabe analizar_clabe(std::string_view texto) {
  AnalisisClabe a;
  bool ajenos = false;
  const auto* s = reinterpret_cast<const uint8_t*>(texto.data());
  const auto largo = static_cast<int32_t>(texto.size());
  for (int32_t i = 0; i < largo;) {
    UChar32 c;
    // U8_NEXT advances i itself, which is why the loop has no step, and yields a negative value
    // for malformed UTF-8. That value must be caught before separador() sees it.
    U8_NEXT(s, i, largo, c);
    if (c >= '0' && c <= '9') a.clabe.push_back(static_cast<char>(c));
    else if (c < 0 || !separador(c)) ajenos = true;
  }
  const std::size_t n = a.clabe.size();
  // Seventeen digits settle the check digit. Trying the ten candidates against clabe_valida()
  // leaves the checksum rule in one place, and the search works whether or not an 18th digit was
  // typed.
  if (n >= 17) {
    for (char k = '0'; k <= '9'; ++k) {
      if (modulos::egresos::clabe_valida(a.clabe.substr(0, 17) + k)) {
        a.digito_esperado = static_cast<std::uint8_t>(k - '0');
        break;
      }
    }
  }
  // A foreign character spoils the CLABE even when the digits left after dropping it would pass.
  a.valida = !ajenos && modulos::egresos::clabe_valida(a.clabe);
  if (n >= 3) {
    // The three characters are known to be ASCII digits, so stoul cannot throw here, and "012" is
    // read in base 10 as 12.
    const auto codigo = static_cast<std::uint32_t>(std::stoul(a.clabe.substr(0, 3)));
    if (auto nombre = institucion_por_codigo(codigo)) a.banco = std::string(*nombre);
  }
  // Cuts one part out of what was typed. A part that starts past the end is empty, and one that
  // runs past it is clipped: with 8 digits the account is just the last 2.
  auto parte = [&](std::size_t desde, std::size_t hasta) {
    return desde >= n ? std::string() : a.clabe.substr(desde, std::min(n, hasta) - desde);
  };
  a.codigo_banco = parte(0, 3);
  a.plaza = parte(3, 6);
  a.cuenta = parte(6, 17);
  // Digits after the 18th belong to no part, though they stay in clabe and count in the message.
  a.digito = parte(17, 18);
  // The order of the cases matters. Foreign characters and a wrong length are reported first, so
  // the last branch is reached only with exactly 18 digits, where the search above has already run
  // for the expected digit it prints.
  if (ajenos) a.mensaje = "La CLABE sólo lleva dígitos.";
  else if (n != 18) a.mensaje = "La CLABE tiene 18 dígitos; escribiste " + std::to_string(n) + ".";
  else if (a.valida && !a.banco.empty()) a.mensaje = "CLABE válida de " + a.banco + ".";
  else if (a.valida)
    a.mensaje = "Estructura válida, pero el código de banco no está en el catálogo de Banxico que trae Brenvoli.";
  else
    a.mensaje = "El dígito de control no coincide: con estos 17 dígitos debería ser " +
                std::to_string(a.digito_esperado.value_or(0)) + ".";
  return a;
}

}  // namespace modulos::conectores
