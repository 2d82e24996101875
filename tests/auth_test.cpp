/*
 * Exercises sign-in in layers, from encoding and signatures up to a running server. A login
 * becomes a signed token with role, expiry, nonce and business; the token travels in a cookie, and
 * the guard verifies it on each request before checking the business and the CSRF token. Token
 * functions take the time as an argument and run on a fixed clock, whereas guards, login and
 * server use the real one. Guard and login tests each build their own in-memory state, so counters
 * start at zero, while the last group shares one server process and separates its clients by
 * address.
 */
#include "auth.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cliente_prueba.hpp"
#include "config.hpp"
#include "db.hpp"
#include "state.hpp"
#include "web.hpp"

namespace {

const std::string kSecreto = "secreto-de-prueba-con-mas-de-32-bytes!!";
// A fixed present for the functions that receive the time as an argument, so the limits of a
// token's life can be checked to the second without waiting.
constexpr std::int64_t kAhora = 1'700'000'000;

// A token over an arbitrary payload, signed as the server signs.
std::string token_de(const std::string& carga, const std::string& secreto = kSecreto) {
  // The signature covers the payload itself and not its encoded form. The decoder must therefore
  // accept a single spelling per payload, or one signature would fit several different tokens.
  return auth::base64url(carga) + "." + auth::firmar(secreto, carga);
}

TEST(Base64Url, IdaYVueltaYFormaCanonica) {
  // Lengths from zero to four cover every remainder of a three-byte group, and the other two texts
  // add bytes above ASCII and a real payload.
  for (std::string s : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd", "admin|1|x|"}) {
    auto c = auth::base64url(s);
    EXPECT_EQ(c.find('='), std::string::npos);
    auto d = auth::desde_base64url(c);
    ASSERT_TRUE(d) << c;
    EXPECT_EQ(*d, s);
  }
  // These two bytes give the six-bit values 62, 63 and 60, so they reach the two characters that
  // differ from standard Base64, followed by "8".
  EXPECT_EQ(auth::base64url("\xfb\xff"), "-_8");
  // Padding, the standard alphabet, an impossible length and non-zero unused bits.
  for (std::string malo : {"YQ==", "YWI=", "+/8", "/w", "Y", "YR", "YWJ", "YW J", "YW\n"})
    EXPECT_FALSE(auth::desde_base64url(malo)) << malo;
  // The accepted spelling of bytes that were refused above in other forms: Q leaves the four
  // unused bits at zero, while the R in "YR" sets one of them.
  EXPECT_TRUE(auth::desde_base64url("YQ"));
  EXPECT_TRUE(auth::desde_base64url("YWI"));
}

TEST(Firma, HmacSha256ConocidoYLlaveLarga) {
  struct Caso {
    std::string llave, texto, mac;
  };
  // The expected bytes are given with an explicit length of 32 because the first value contains a
  // zero byte, where a plain C string would end.
  const std::vector<Caso> casos = {
      // RFC 4231, test case 2.
      {"Jefe", "what do ya want for nothing?",
       std::string("\x5b\xdc\xc1\x46\xbf\x60\x75\x4e\x6a\x04\x24\x26\x08\x95\x75\xc7"
                   "\x5a\x00\x3f\x08\x9d\x27\x39\x83\x9d\xec\x58\xb9\x64\xec\x38\x43",
                   32)},
      // RFC 4231, test case 6: a 131-byte key is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       std::string("\x60\xe4\x31\x59\x1e\xe0\xb6\x7f\x0d\x8a\x26\xaa\xcb\xf5\xb7\x7f"
                   "\x8e\x0b\xc6\x21\x37\x28\xc5\x14\x05\x46\x04\x0f\x0e\xe3\x7f\x54",
                   32)},
  };
  // Each thread keeps its keyed context: the same key twice in a row, a
  // change of key and back, and another thread all sign alike.
  auto firmar_todos = [&] {
    // The keys go short, short, long, long, and then the same again, so both reuse of a key and
    // the return to an earlier one are signed and compared.
    for (int vuelta = 0; vuelta < 2; ++vuelta)
      for (const auto& c : casos)
        for (int vez = 0; vez < 2; ++vez) EXPECT_EQ(auth::firmar(c.llave, c.texto), auth::base64url(c.mac));
  };
  firmar_todos();
  // Joined on the spot, because the lambda captures locals of this test by reference and must not
  // outlive them.
  std::thread(firmar_todos).join();
  // An empty key is valid in HMAC. The 32 bytes of a signature take 43 characters without padding,
  // since 256 bits divided by 6 rounds up to 43.
  EXPECT_EQ(auth::firmar("", "x").size(), 43u);
  EXPECT_NE(auth::firmar("", "x"), auth::firmar("Jefe", "x"));
}

TEST(Token, CreadoSeVerificaConSusCampos) {
  auto t = auth::crear_token(kSecreto, auth::Rol::Dueno, std::string("taller"), kAhora);
  auto punto = t.find('.');
  ASSERT_NE(punto, std::string::npos);
  auto carga = auth::desde_base64url(t.substr(0, punto));
  ASSERT_TRUE(carga);
  // The expiry is the fixed present plus seven days: 1700000000 + 604800 = 1700604800. After it
  // come a random nonce of 16 characters and the business.
  EXPECT_TRUE(std::regex_match(*carga, std::regex("dueno\\|1700604800\\|[A-Za-z0-9]{16}\\|taller")))
      << *carga;

  auto s = auth::verificar_sesion(kSecreto, t, kAhora);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rol, auth::Rol::Dueno);
  EXPECT_EQ(s->org, std::optional<std::string>("taller"));
  // The nonce starts at 17: six characters for "dueno|", ten digits of expiry and one more bar.
  EXPECT_EQ(s->nonce, carga->substr(17, 16));
  // The CSRF token is not stored anywhere. It is recomputed from the secret and the nonce as the
  // first 22 characters of a signature, so it lasts exactly as long as its session.
  EXPECT_EQ(s->csrf, auth::firmar(kSecreto, "csrf|" + s->nonce).substr(0, 22));

  auto admin = auth::crear_token(kSecreto, auth::Rol::Admin, std::nullopt, kAhora);
  // A session without a business still writes the last bar, and the empty piece after it reads
  // back as no business instead of an empty name.
  EXPECT_EQ(auth::desde_base64url(admin.substr(0, admin.find('.')))->back(), '|');
  auto sa = auth::verificar_sesion(kSecreto, admin, kAhora);
  ASSERT_TRUE(sa);
  EXPECT_TRUE(sa->es_admin());
  EXPECT_FALSE(sa->org);
  // Each login gets its own nonce, hence its own CSRF token.
  EXPECT_NE(auth::verificar_sesion(kSecreto, auth::crear_token(kSecreto, auth::Rol::Admin, std::nullopt, kAhora), kAhora)->csrf,
            sa->csrf);
  // Another secret recognises nothing.
  EXPECT_FALSE(auth::verificar_sesion(kSecreto + "x", admin, kAhora));
}

TEST(Token, Caducidad) {
  auto t = auth::crear_token(kSecreto, auth::Rol::Jurado, std::nullopt, kAhora);
  // The expiry second itself is still inside the session's life; the next one is outside.
  EXPECT_TRUE(auth::verificar_sesion(kSecreto, t, kAhora + auth::kDuracionSesion));
  EXPECT_FALSE(auth::verificar_sesion(kSecreto, t, kAhora + auth::kDuracionSesion + 1));
}

TEST(Token, CargasAceptadasYRechazadas) {
  struct Caso {
    std::string carga;
    bool aceptada;
  };
  // The expiry of these payloads equals the present, the last second accepted, so the refused ones
  // fail for their form or, in one case, for being a single second older.
  const std::string e = std::to_string(kAhora);
  // The role must match exactly, and the expiry must be a whole number that fits, with at most one
  // sign. Only an owner needs a business; the others may leave it empty or omit the piece. Pieces
  // after the fourth are ignored.
  const std::vector<Caso> casos = {
      {"admin|" + e + "|n|", true},
      {"jurado|" + e + "|n", true},
      {"admin|" + e + "|n|org", true},
      {"dueno|" + e + "|n|taller|x|y", true},
      {"admin|+" + e + "|n|", true},
      {"admin|" + e + "||", true},
      {"dueno|" + e + "|n|", false},
      {"dueno|" + e + "|n", false},
      {"admin|" + e, false},
      {"admin", false},
      {"admin||n|", false},
      {"admin|+|n|", false},
      {"admin|-|n|", false},
      {"admin|++" + e + "|n|", false},
      {"admin|" + e + "a|n|", false},
      {"admin|99999999999999999999|n|", false},
      {"admin|" + std::to_string(kAhora - 1) + "|n|", false},
      {"Admin|" + e + "|n|", false},
      {"due\xc3\xb1o|" + e + "|n|t", false},
      {"admin|" + e + "|n\xff|", false},  // not UTF-8
  };
  // Each payload is signed correctly, so a refusal can only come from reading its contents.
  for (const auto& c : casos)
    EXPECT_EQ(auth::verificar_sesion(kSecreto, token_de(c.carga), kAhora).has_value(), c.aceptada) << c.carga;

  // The bar always separates, so the business is "taller" and not "taller|x".
  auto s = auth::verificar_sesion(kSecreto, token_de("dueno|" + e + "|abc|taller|x"), kAhora);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->org, "taller");
  // An empty nonce is accepted and still gives a CSRF token, signed over the bare prefix.
  auto vacio = auth::verificar_sesion(kSecreto, token_de("admin|" + e + "||"), kAhora);
  ASSERT_TRUE(vacio);
  EXPECT_EQ(vacio->csrf, auth::firmar(kSecreto, "csrf|").substr(0, 22));
  EXPECT_FALSE(vacio->org);
}

TEST(Token, AlteradoRecodificadoORellenoSeRechaza) {
  const std::string t = auth::crear_token(kSecreto, auth::Rol::Admin, std::nullopt, kAhora);
  ASSERT_TRUE(auth::verificar_sesion(kSecreto, t, kAhora));
  const auto punto = t.find('.');
  // Changes of shape only: padding on either half, an extra dot, a missing half, nothing at all.
  // The halves themselves stay untouched, so a decoder that tidies its input would let some of
  // them through.
  std::vector<std::string> malos = {
      t + "=",
      t.substr(0, punto) + "==" + t.substr(punto),
      t.substr(0, punto) + ".." + t.substr(punto + 1),
      t.substr(0, punto) + "." + t.substr(punto),
      t.substr(0, punto),
      t.substr(punto),
      "",
      ".",
  };
  // One changed character in either half.
  for (std::size_t i : {std::size_t{0}, punto - 1, punto + 1, t.size() - 1}) {
    // If the character is already A it becomes B, so the copy always differs from the valid token.
    std::string m = t;
    m[i] = m[i] == 'A' ? 'B' : 'A';
    malos.push_back(m);
  }
  // Standard Base64 alphabet instead of the URL-safe one.
  std::string estandar = t;
  for (char& c : estandar) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // A token without a dash or underscore is left unchanged by the translation. It would then be
  // the valid one and must not enter the list of refused ones.
  if (estandar != t) malos.push_back(estandar);
  for (const auto& m : malos) EXPECT_FALSE(auth::verificar_sesion(kSecreto, m, kAhora)) << m;

  // The last signature character with non-zero unused bits decodes to the same
  // bytes in a lax decoder; here it must not verify.
  std::string laxo = t;
  const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto pos = alfabeto.find(laxo.back());
  // The last of the 43 characters carries four bits of signature and two unused ones, which are
  // zero in a proper token. Flipping the lowest bit of its position touches only an unused bit: A,
  // at 0, would become B, at 1.
  laxo.back() = alfabeto[pos ^ 1];
  EXPECT_FALSE(auth::verificar_sesion(kSecreto, laxo, kAhora));
}

TEST(Cookie, LecturaDeEncabezados) {
  using V = std::vector<std::string_view>;
  // The headers are read in order and the first cookie with the exact name wins. Spaces and tabs
  // around it are trimmed, and only the first equals sign separates, so the value may contain more
  // of them.
  auto leer = [](V v) { return auth::leer_cookie_sesion(v); };
  EXPECT_EQ(leer({"a=1", "b=2; brenvoli_sesion=tok"}), "tok");
  EXPECT_EQ(leer({"brenvoli_sesion=uno; brenvoli_sesion=dos", "brenvoli_sesion=tres"}), "uno");
  EXPECT_EQ(leer({"x=1;  brenvoli_sesion=abc  "}), "abc");
  EXPECT_EQ(leer({"\tbrenvoli_sesion=a=b=c"}), "a=b=c");
  // A cookie that is present but empty gives an empty text, which is different from the nullopt of
  // an absent one.
  EXPECT_EQ(leer({"brenvoli_sesion="}), "");
  EXPECT_EQ(leer({"BRENVOLI_SESION=abc"}), std::nullopt);
  EXPECT_EQ(leer({"brenvoli_sesion"}), std::nullopt);
  EXPECT_EQ(leer({}), std::nullopt);
  // A header with a byte outside visible ASCII is skipped whole.
  EXPECT_EQ(leer({"brenvoli_sesion=malo; n=\xc3\xb1", "brenvoli_sesion=bueno"}), "bueno");
  EXPECT_EQ(leer({"brenvoli_sesion=malo\x01"}), std::nullopt);
}

TEST(Cookie, TextosAlPonerYAlBorrar) {
  // The 604800 seconds are the same seven days as the token's expiry, so browser and server forget
  // the session together. Secure depends on the flag alone.
  EXPECT_EQ(auth::cookie_sesion("T.K", false),
            "brenvoli_sesion=T.K; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800");
  EXPECT_EQ(auth::cookie_sesion("T.K", true),
            "brenvoli_sesion=T.K; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800; Secure");
  // The name and path match those of the cookie being set, since a browser replaces a cookie only
  // when both agree; an age of zero then drops it.
  EXPECT_EQ(auth::cookie_borrada(), "brenvoli_sesion=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
}

TEST(Claves, HashYVerificacion) {
  // The stored text has three pieces separated by dollar signs: the method, a random salt of 12
  // characters and the digest in lower-case hexadecimal. Verifying needs no other data, because
  // the salt travels with the hash.
  auto h = auth::hash_clave("s3cr3to ñ");
  EXPECT_TRUE(std::regex_match(h, std::regex("sha256\\$[A-Za-z0-9]{12}\\$[0-9a-f]{64}"))) << h;
  EXPECT_EQ(h.size(), 84u);  // 7 + 12 + 1 + 64
  EXPECT_NE(auth::hash_clave("s3cr3to ñ"), h);  // fresh salt
  EXPECT_TRUE(auth::clave_coincide(h, "s3cr3to ñ"));
  EXPECT_FALSE(auth::clave_coincide(h, "s3cr3to"));
  EXPECT_FALSE(auth::clave_coincide(h, ""));

  // A hash written by another program of the same form.
  EXPECT_TRUE(auth::clave_coincide(
      "sha256$abcdefghijkl$c3e9bf15426ddb4c663a69448589cb4f55ede96003b0364e25ce7fccc50a2540", "clave"));
  const std::string bueno = auth::hash_clave("x");
  // The salt begins after the seven characters of "sha256$". Its 12 characters end at 19, where
  // the second dollar sign stands, so the digest begins at 20.
  const auto sal = bueno.substr(7, 12);
  const auto digesto = bueno.substr(20);
  // Anything after a third dollar sign is ignored, and the login test with an added piece depends
  // on that.
  EXPECT_TRUE(auth::clave_coincide("sha256$" + sal + "$" + digesto + "$extra", "x"));
  std::string mayusculas = digesto;
  // The cast to unsigned matters for toupper in general, whose behaviour is undefined for negative
  // values. The result is the same digest in capitals, which is refused because the digests are
  // compared as text.
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string malo : std::vector<std::string>{"SHA256$" + sal + "$" + digesto, "sha256$" + sal, "sha256$" + sal + "$" + mayusculas,
                           "sha256$" + sal + "$" + digesto.substr(1), std::string()})
    EXPECT_FALSE(auth::clave_coincide(malo, "x")) << malo;
}

TEST(Claves, UsuarioValido) {
  for (std::string bueno : std::vector<std::string>{"caja1", "caja.norte_2-b", "abc", std::string(24, 'a')})
    EXPECT_TRUE(auth::usuario_valido(bueno)) << bueno;
  // Three to 24 characters, and this list holds both lengths just outside. The literal with ñ is
  // split in two because the hexadecimal escape would otherwise swallow the letters "ada" that
  // follow it.
  for (std::string malo : std::vector<std::string>{"cj", std::string(25, 'a'), "Caja1", "ca\xc3\xb1" "ada", "caja uno", ""})
    EXPECT_FALSE(auth::usuario_valido(malo)) << malo;
}

// ---- Guards and login ---------------------------------------------------------

std::int64_t ahora_real() {
  // Guards and login read the system clock themselves, so their tokens must be made with the real
  // time and not with the fixed one.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The smallest state that guards and login can work with. The configuration is shared with the
// application, so a test that changes cfg afterwards changes what the next request sees.
struct Estado {
  std::shared_ptr<config::Config> cfg = std::make_shared<config::Config>();
  EstadoApp app;

  Estado() {
    cfg->session_secret = kSecreto;
    cfg->public_url = "https://brenvoli.example";
    cfg->admin_clave = "clave-admin";
    cfg->demo_usuario = "Jurado";
    cfg->demo_clave = "clave-jurado";
    cfg->cookie_secure = true;
    // With local mode off, a matching Host header is not enough to accept an origin, and the
    // proxy's client header is taken into account.
    cfg->modo_local = false;
    app.config = cfg;
    app.limites = std::make_shared<state::Limites>();
    // The database lives in memory and disappears with the state. Opening it also leaves the
    // tables ready, as the tests insert rows without creating any.
    auto pool = db::abrir_archivo(":memory:");
    if (!pool) throw std::runtime_error(pool.error().mensaje);
    app.db = pool.valor();
    app.entorno = web::entorno("");
  }

  void ejecutar(const std::string& sql) {
    auto c = app.db->tomar();
    c->exec(sql);
  }
};

http::Solicitud pedir(http::Metodo m, std::string ruta, std::string consulta = "",
                      std::optional<std::string> token = std::nullopt) {
  http::Solicitud s;
  s.metodo = m;
  s.ruta = std::move(ruta);
  s.consulta = std::move(consulta);
  // An address on the open network, so the guards see an ordinary outside client.
  s.direccion_par = "203.0.113.50";
  // Another cookie goes first, so the session has to be found by name and not by position.
  if (token) s.encabezados.emplace_back("Cookie", "otra=1; brenvoli_sesion=" + *token);
  return s;
}

std::string token_rol(auth::Rol rol, std::optional<std::string> org = std::nullopt) {
  return auth::crear_token(kSecreto, rol, org, ahora_real());
}

std::string csrf_de(const std::string& token) {
  // The result is dereferenced without a check, so the token passed in must be a valid one made
  // with the same secret.
  return auth::verificar_sesion(kSecreto, token, ahora_real())->csrf;
}

TEST(Guardia, SinSesionRedirigeAEntrarConElDestino) {
  Estado e;
  struct Caso {
    http::Metodo metodo;
    std::string ruta, consulta, ubicacion;
  };
  // Issued 700000 seconds ago with a life of 604800, so it ran out 95200 seconds ago although its
  // signature is right.
  const std::string viejo = auth::crear_token(kSecreto, auth::Rol::Admin, std::nullopt, ahora_real() - 700000);
  // The whole destination, path and query, is encoded once more as a single value. A path that
  // already holds %C3 therefore becomes %25C3 and decodes back to exactly what was asked for. An
  // empty path counts as "/".
  for (const auto& c : std::vector<Caso>{
           {http::Metodo::Get, "/o/taller/caja", "ver=2", "/entrar?siguiente=%2Fo%2Ftaller%2Fcaja%3Fver%3D2"},
           {http::Metodo::Get, "/", "", "/entrar?siguiente=%2F"},
           {http::Metodo::Get, "", "", "/entrar?siguiente=%2F"},
           {http::Metodo::Get, "/o/caf%C3%A9", "", "/entrar?siguiente=%2Fo%2Fcaf%25C3%25A9"},
           {http::Metodo::Post, "/o/taller/caja", "a=1&b=%20", "/entrar?siguiente=%2Fo%2Ftaller%2Fcaja%3Fa%3D1%26b%3D%2520"},
       }) {
    // No cookie, an unreadable one and an expired one get the same redirect, so the answer does
    // not tell which of them happened.
    for (std::optional<std::string> cookie : {std::optional<std::string>(), std::optional<std::string>("basura"),
                                              std::optional<std::string>(viejo)}) {
      auto r = auth::extraer_sesion(pedir(c.metodo, c.ruta, c.consulta, cookie), e.app);
      ASSERT_FALSE(r) << c.ruta;
      EXPECT_EQ(r.error().estado, 303u) << c.ruta;
      EXPECT_EQ(r.error().encabezado("location"), c.ubicacion) << c.ruta;
      EXPECT_EQ(r.error().cuerpo, "");
      EXPECT_EQ(r.error().encabezado("set-cookie"), "");
    }
  }
}

TEST(Guardia, DuenoConfinadoASuNegocio) {
  Estado e;
  const auto dueno = token_rol(auth::Rol::Dueno, "taller");
  const auto jurado = token_rol(auth::Rol::Jurado);
  const auto admin = token_rol(auth::Rol::Admin);
  struct Caso {
    std::string ruta;
    bool dueno_pasa;
  };
  // The business must match as a whole piece of the path: "/o/taller/caja" passes, while
  // "/o/tallerx" and "/o/tall" do not. "/o/" is a business with an empty name and is refused,
  // although "/o" passes. "/voz" and "/accesos" are closed by prefix, which takes in "/vozarron",
  // but "/nueva" only when exact.
  for (const auto& c : std::vector<Caso>{{"/o/taller", true},       {"/o/taller/", true},   {"/o/taller/caja", true},
                                         {"/o", true},              {"/", true},            {"/pantalla/01ABC", true},
                                         {"/nueva/", true},         {"/o/tallerx/caja", false}, {"/o/otro", false},
                                         {"/o/", false},            {"/o/tall", false},     {"/voz", false},
                                         {"/vozarron", false},      {"/accesos", false},    {"/accesos/x", false},
                                         {"/nueva", false}}) {
    auto r = auth::extraer_sesion(pedir(http::Metodo::Get, c.ruta, "", dueno), e.app);
    EXPECT_EQ(r.ok(), c.dueno_pasa) << c.ruta;
    if (!r) {
      EXPECT_EQ(r.error().estado, 403u) << c.ruta;
      EXPECT_NE(r.error().cuerpo.find("Sólo el dueño puede entrar aquí"), std::string::npos);
    } else {
      EXPECT_EQ(r->org, std::optional<std::string>("taller"));
      EXPECT_EQ(r->rol, auth::Rol::Dueno);
    }
    // Sessions without a business go everywhere the plain guard covers.
    EXPECT_TRUE(auth::extraer_sesion(pedir(http::Metodo::Get, c.ruta, "", jurado), e.app)) << c.ruta;
    EXPECT_TRUE(auth::extraer_sesion(pedir(http::Metodo::Get, c.ruta, "", admin), e.app)) << c.ruta;
  }

  // POST /nueva for the jury with its token; the administrator pages refuse it.
  auto nueva = pedir(http::Metodo::Post, "/nueva", "", jurado);
  // The guard asks any POST for the CSRF token, so without this header the request would fail for
  // that reason and not show what the jury may do.
  nueva.encabezados.emplace_back("X-CSRF", csrf_de(jurado));
  EXPECT_TRUE(auth::extraer_sesion(nueva, e.app));
  for (std::string ruta : {"/accesos", "/voz"}) {
    // The plain guard lets the jury through on these same paths, as the loop above shows. Pages
    // for the administrator need this second function, which also demands the role.
    auto r = auth::exigir_admin(pedir(http::Metodo::Get, ruta, "", jurado), e.app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().estado, 403u);
    auto d = auth::exigir_admin(pedir(http::Metodo::Get, ruta, "", dueno), e.app);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().estado, 403u);
    auto a = auth::exigir_admin(pedir(http::Metodo::Get, ruta, "", admin), e.app);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->es_admin());
  }
  // The missing session is noticed before the role, so a visitor is sent to sign in instead of
  // being refused.
  auto sin = auth::exigir_admin(pedir(http::Metodo::Get, "/voz"), e.app);
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error().estado, 303u);
}

TEST(Guardia, ReglaCsrf) {
  Estado e;
  const auto token = token_rol(auth::Rol::Dueno, "taller");
  const auto csrf = csrf_de(token);
  // One character differs and the length stays the same, so neither a length check nor a
  // comparison of the first few characters is enough to refuse it.
  std::string otro = csrf;
  otro[5] = otro[5] == 'a' ? 'b' : 'a';
  struct Caso {
    std::string nombre;
    http::Metodo metodo;
    std::string consulta;
    std::vector<std::pair<std::string, std::string>> encabezados;
    std::string cuerpo;
    bool pasa;
  };
  // The token may come in the header or as a piece of the query, and a right one in the query is
  // enough even if the header is wrong. A token in the form body is not looked at. GET, HEAD and
  // OPTIONS need none. An origin that is present must also be permitted, and a right token does
  // not make up for a foreign one.
  const std::vector<Caso> casos = {
      {"encabezado sin origen", http::Metodo::Post, "", {{"x-csrf", csrf}}, "", true},
      {"consulta tras otra pieza", http::Metodo::Post, "a=1&csrf=" + csrf, {{"x-csrf", "malo"}}, "", true},
      {"consulta primera", http::Metodo::Post, "csrf=" + csrf + "&b=2", {}, "", true},
      {"consulta con un caracter de mas", http::Metodo::Post, "csrf=" + csrf + "x", {}, "", false},
      {"consulta alterada", http::Metodo::Post, "csrf=" + otro, {}, "", false},
      {"consulta codificada", http::Metodo::Post, "csrf%3D" + csrf, {}, "", false},
      {"solo en el cuerpo", http::Metodo::Post, "", {{"content-type", "application/x-www-form-urlencoded"}},
       "csrf=" + csrf, false},
      {"sin nada", http::Metodo::Post, "", {}, "", false},
      {"encabezado alterado", http::Metodo::Post, "", {{"x-csrf", otro}}, "", false},
      {"encabezado vacio", http::Metodo::Post, "", {{"x-csrf", ""}}, "", false},
      {"PUT sin token", http::Metodo::Put, "", {}, "", false},
      {"PATCH sin token", http::Metodo::Patch, "", {}, "", false},
      {"DELETE sin token", http::Metodo::Delete, "", {}, "", false},
      {"DELETE con token", http::Metodo::Delete, "", {{"x-csrf", csrf}}, "", true},
      {"HEAD exento", http::Metodo::Head, "", {}, "", true},
      {"OPTIONS exento", http::Metodo::Options, "", {}, "", true},
      {"GET exento con origen ajeno", http::Metodo::Get, "", {{"origin", "https://malo.example"}}, "", true},
      {"origen local", http::Metodo::Post, "", {{"x-csrf", csrf}, {"origin", "http://localhost:5173"}}, "", true},
      {"origen publico", http::Metodo::Post, "", {{"x-csrf", csrf}, {"origin", "https://brenvoli.example"}}, "", true},
      {"origen ajeno", http::Metodo::Post, "", {{"x-csrf", csrf}, {"origin", "https://malo.example"}}, "", false},
      {"origen ajeno con consulta", http::Metodo::Post, "csrf=" + csrf, {{"origin", "http://evil.localhost"}}, "",
       false},
      {"origen null", http::Metodo::Post, "", {{"x-csrf", csrf}, {"origin", "null"}}, "", false},
      {"origen ilegible cuenta como ausente", http::Metodo::Post, "",
       {{"x-csrf", csrf}, {"origin", "https://malo.example/\xc3\xb1"}}, "", true},
  };
  for (const auto& c : casos) {
    // The path belongs to the token's own business, so the confinement rule passes and the outcome
    // depends on the CSRF rule alone.
    auto s = pedir(c.metodo, "/o/taller/caja", c.consulta, token);
    for (const auto& [n, v] : c.encabezados) s.encabezados.emplace_back(n, v);
    s.poner_cuerpo(c.cuerpo);
    auto r = auth::extraer_sesion(s, e.app);
    EXPECT_EQ(r.ok(), c.pasa) << c.nombre;
    // The details are compared only for a refusal that was expected; an unexpected one has already
    // been reported by the line above.
    if (!r && !c.pasa) {
      EXPECT_EQ(r.error().estado, 403u) << c.nombre;
      EXPECT_EQ(r.error().cuerpo, "Solicitud rechazada (CSRF)") << c.nombre;
      EXPECT_EQ(r.error().encabezado("content-type"), "text/plain; charset=utf-8") << c.nombre;
    }
  }
  // An owner posting to another business gets the 403 page, not the CSRF text.
  auto ajeno = auth::extraer_sesion(pedir(http::Metodo::Post, "/o/otro/caja", "", token), e.app);
  ASSERT_FALSE(ajeno);
  EXPECT_NE(ajeno.error().cuerpo, "Solicitud rechazada (CSRF)");
  EXPECT_EQ(ajeno.error().estado, 403u);
}

TEST(Guardia, OrigenPermitido) {
  struct Caso {
    std::string origen;
    std::optional<std::string> host;
    bool local;
    bool esperado;
  };
  const std::string publica = "https://cobros.example";
  // Plain http on this machine passes with any port, and the public address must match exactly. In
  // local mode an http or https origin also passes if it equals the Host header, port included.
  // The scheme must be in lower case while host names ignore case. A user name, a path or a
  // backslash spoils the match.
  for (const auto& c : std::vector<Caso>{
           {"http://localhost:5173", std::nullopt, false, true},
           {"http://127.0.0.1:9000", std::nullopt, false, true},
           {"http://[::1]:8080", std::nullopt, false, true},
           {"http://LOCALHOST", std::nullopt, false, true},
           {"https://cobros.example", std::nullopt, false, true},
           {"https://localhost", std::nullopt, false, false},
           {"https://localhost", "localhost", true, true},
           {"HTTP://localhost", std::nullopt, false, false},
           {"http://user@localhost", std::nullopt, false, false},
           {"http://localhost/", std::nullopt, false, false},
           {"http://localhost\\@x", std::nullopt, false, false},
           {"null", std::nullopt, false, false},
           {"http://", std::nullopt, true, false},
           {"http://localhost.evil", std::nullopt, false, false},
           {"http://192.168.1.20:8080", "192.168.1.20:8080", true, true},
           {"http://192.168.1.20:8080", "192.168.1.20", true, false},
           {"http://192.168.1.20:8080", std::nullopt, true, false},
           {"http://192.168.1.20:8080", "192.168.1.20:8080", false, false},
           {"ftp://192.168.1.20:8080", "192.168.1.20:8080", true, false},
           {"http://Equipo:8080", "EQUIPO:8080", true, true},
       }) {
    std::optional<std::string_view> host;
    // A view into the case's own text, which lasts for the whole turn of the loop.
    if (c.host) host = *c.host;
    EXPECT_EQ(auth::origen_permitido(c.origen, publica, host, c.local), c.esperado)
        << c.origen << " host=" << c.host.value_or("-") << " local=" << c.local;
  }
}

TEST(Guardia, ClaveDelCliente) {
  struct Caso {
    std::string par;
    std::optional<std::string> cf;
    bool local;
    std::string esperada;
  };
  for (const auto& c : std::vector<Caso>{
           {"", "203.0.113.7", false, "203.0.113.7"},
           {"", std::nullopt, false, "local"},
           {"", "", false, "local"},
           {"127.0.0.1", "203.0.113.7", false, "203.0.113.7"},
           {"10.1.2.3", "203.0.113.7", false, "203.0.113.7"},
           {"172.20.0.5", "203.0.113.7", false, "203.0.113.7"},
           {"192.168.0.9", "203.0.113.7", false, "203.0.113.7"},
           {"::1", "203.0.113.7", false, "203.0.113.7"},
           {"::ffff:10.0.0.1", "203.0.113.7", false, "203.0.113.7"},
           {"fd00::5", "203.0.113.7", false, "203.0.113.7"},
           // A client on the open network cannot pick its own key.
           {"198.51.100.4", "203.0.113.7", false, "198.51.100.4"},
           {"172.32.0.1", "203.0.113.7", false, "172.32.0.1"},
           {"2001:db8::1", "203.0.113.7", false, "2001:db8::1"},
           {"127.0.0.1", std::nullopt, false, "127.0.0.1"},
           {"127.0.0.1", "bad\x01", false, "127.0.0.1"},
           // Only an address is taken from the proxy's header.
           {"127.0.0.1", "2001:db8::7", false, "2001:db8::7"},
           {"127.0.0.1", "no es una ip", false, "127.0.0.1"},
           {"127.0.0.1", "203.0.113.7, 10.0.0.1", false, "127.0.0.1"},
           {"127.0.0.1", std::string(60'000, '1'), false, "127.0.0.1"},
           // Local mode: always the peer.
           {"192.168.1.30", "203.0.113.7", true, "192.168.1.30"},
           {"", "203.0.113.7", true, "local"},
       }) {
    http::Solicitud s;
    s.direccion_par = c.par;
    if (c.cf) s.encabezados.emplace_back("CF-Connecting-IP", *c.cf);
    EXPECT_EQ(auth::clave_cliente(s, c.local), c.esperada) << c.par << " " << c.cf.value_or("-");
  }
}

TEST(Guardia, DestinoLocal) {
  // A local destination starts with one slash that is not followed by another slash or a
  // backslash. Further along both are harmless, because the host can no longer change.
  for (std::string bueno : {"/", "/o/taller/caja?ver=2", "/voz", "/a//b", "/a\\b"})
    EXPECT_TRUE(auth::destino_local(bueno)) << bueno;
  // Browsers drop tabs and line breaks from an address and read a backslash as a slash, so
  // "/\t/x.example" would end up as "//x.example", another site. Control characters are refused
  // anywhere, including the zero byte, which needs the explicit length to be part of the string.
  for (std::string malo : std::vector<std::string>{"", "//x.example", "/\\x.example", "https://x.example", "x", "/\t/x.example",
                           "/\n/x", "/a\r\nSet-Cookie: x=1", std::string("/a\0b", 4)})
    EXPECT_FALSE(auth::destino_local(malo)) << malo;
}

// Each test gets a new fixture and with it a new state, so users and counted attempts from one
// test do not reach the next.
struct Login : ::testing::Test {
  Estado e;

  // Calls the handler directly, without router or guard. The peer is a public address and becomes
  // the key under which attempts are counted.
  http::Respuesta post(const std::string& cuerpo, const std::string& par = "203.0.113.10") {
    http::Solicitud s;
    s.metodo = http::Metodo::Post;
    s.ruta = "/entrar";
    s.direccion_par = par;
    s.encabezados.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    s.poner_cuerpo(cuerpo);
    return auth::entrar(e.app, s);
  }

  void dueno(const std::string& usuario, const std::string& hash, const std::string& org) {
    // Several owners may belong to the same business, so a second insertion of it is ignored
    // instead of failing.
    e.ejecutar("INSERT OR IGNORE INTO orgs (id, nombre, giro) VALUES ('" + org + "', 'Taller', 'servicios')");
    auto c = e.app.db->tomar();
    SQLite::Statement q(*c, "INSERT INTO usuarios (usuario, clave_hash, org_id) VALUES (?, ?, ?)");
    q.bind(1, usuario);
    q.bind(2, hash);
    if (org.empty()) {
      // Binding without a value stores NULL, which is how an owner without a business is
      // represented; an empty text would be a different thing.
      q.bind(3);
    } else {
      q.bind(3, org);
    }
    q.exec();
  }

  static std::optional<auth::Sesion> sesion_de(const http::Respuesta& r) {
    // The match results point into this string, so it must be a named variable that lives until
    // the token has been copied out of them.
    auto cookie = std::string(r.encabezado("set-cookie"));
    std::smatch m;
    static const std::regex kForma(
        "brenvoli_sesion=([^;]+); Path=/; HttpOnly; SameSite=Lax; Max-Age=604800(; Secure)?");
    // A missing cookie or one with different attributes gives nullopt, just like a token that does
    // not verify. The tests can therefore use a single check for being signed in.
    if (!std::regex_match(cookie, m, kForma)) return std::nullopt;
    return auth::verificar_sesion(kSecreto, m[1].str(), ahora_real());
  }
};

TEST_F(Login, AdministradorConEspaciosYMayusculas) {
  // In a form the plus sign is a space, so the user arrives as " Admin ". It is trimmed and
  // lowered before being compared.
  auto r = post("usuario=+Admin+&clave=clave-admin&siguiente=%2Fvoz");
  EXPECT_EQ(r.estado, 303u);
  EXPECT_EQ(r.encabezado("location"), "/voz");
  auto s = sesion_de(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rol, auth::Rol::Admin);
  EXPECT_FALSE(s->org);
  EXPECT_TRUE(std::string(r.encabezado("set-cookie")).ends_with("; Secure"));

  // The login reads the setting on each request, so the change applies at once and the cookie
  // loses only its last attribute.
  e.cfg->cookie_secure = false;
  auto sin = post("usuario=admin&clave=clave-admin");
  EXPECT_EQ(sin.encabezado("location"), "/");
  EXPECT_TRUE(std::string(sin.encabezado("set-cookie")).ends_with("Max-Age=604800"));
}

TEST_F(Login, ClavesIncorrectasOVaciasNoEntran) {
  auto r = post("usuario=admin&clave=otra&siguiente=%2Fo%2Ftaller%2Fcaja%3Fver%3D2");
  EXPECT_EQ(r.estado, 303u);
  // The destination survives a wrong password, encoded again, so that the next attempt can still
  // reach the page first asked for.
  EXPECT_EQ(r.encabezado("location"), "/entrar?error=1&siguiente=%2Fo%2Ftaller%2Fcaja%3Fver%3D2");
  for (const auto& [n, v] : r.encabezados) EXPECT_NE(n, "set-cookie");
  // An unknown user gets the same answer as a wrong password, which keeps the form from revealing
  // which users exist.
  EXPECT_EQ(post("usuario=nadie&clave=x").encabezado("location"), "/entrar?error=1&siguiente=");
  EXPECT_EQ(post("usuario=admin&clave=clave-admi").encabezado("location"), "/entrar?error=1&siguiente=");

  // An empty password in the configuration closes the account. Comparing the texts alone would let
  // an empty field match it.
  e.cfg->admin_clave = "";
  e.cfg->demo_clave = "";
  EXPECT_EQ(post("usuario=admin&clave=").encabezado("location"), "/entrar?error=1&siguiente=");
  EXPECT_EQ(post("usuario=jurado&clave=").encabezado("location"), "/entrar?error=1&siguiente=");
}

TEST_F(Login, JuradoYAdminConElMismoNombre) {
  auto j = post("usuario=JURADO&clave=clave-jurado&siguiente=%2Fo%2Ftaller");
  EXPECT_EQ(j.encabezado("location"), "/o/taller");
  ASSERT_TRUE(sesion_de(j));
  EXPECT_EQ(sesion_de(j)->rol, auth::Rol::Jurado);

  // When both accounts share a name, the password decides which role is given, so a failed match
  // with the administrator must go on to the demo account.
  e.cfg->demo_usuario = "admin";
  EXPECT_EQ(sesion_de(post("usuario=admin&clave=clave-admin"))->rol, auth::Rol::Admin);
  EXPECT_EQ(sesion_de(post("usuario=admin&clave=clave-jurado"))->rol, auth::Rol::Jurado);
}

TEST_F(Login, DuenoVaASuNegocio) {
  dueno("caja1", auth::hash_clave("pan y sal"), "taller");
  // An owner is sent to the own business even though another page was asked for; here it was /voz,
  // which the guard refuses to owners anyway.
  auto r = post("usuario=Caja1&clave=pan+y+sal&siguiente=%2Fvoz");
  EXPECT_EQ(r.encabezado("location"), "/o/taller");
  auto s = sesion_de(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rol, auth::Rol::Dueno);
  EXPECT_EQ(s->org, std::optional<std::string>("taller"));
  EXPECT_EQ(post("usuario=caja1&clave=pan+y+so").encabezado("location"), "/entrar?error=1&siguiente=");

  // A stored hash with an extra piece still verifies; an owner without business never signs in.
  dueno("caja2", auth::hash_clave("x") + "$resto", "taller");
  EXPECT_EQ(post("usuario=caja2&clave=x").encabezado("location"), "/o/taller");
  // The password is right, but a session of an owner needs a business and its token would not
  // verify without one. The login fails with the ordinary error.
  dueno("huerfano", auth::hash_clave("x"), "");
  EXPECT_EQ(post("usuario=huerfano&clave=x").encabezado("location"), "/entrar?error=1&siguiente=");
}

TEST_F(Login, SiguienteSeguro) {
  struct Caso {
    std::string siguiente, ubicacion;
  };
  // A destination that does not stay on this site is replaced by "/" and the login itself goes
  // ahead. The decoded text is what gets judged: "%2F%5C" becomes a slash and a backslash and is
  // refused.
  for (const auto& c : std::vector<Caso>{{"%2F", "/"},
                                         {"%2Fo%2Ftaller%2Fcaja%3Fver%3D2", "/o/taller/caja?ver=2"},
                                         {"%2F%2Fmalo.example", "/"},
                                         {"%2F%5Cmalo.example", "/"},
                                         {"https%3A%2F%2Fmalo.example", "/"},
                                         {"%2F%09%2Fmalo.example", "/"},
                                         {"%2Fa%0D%0ASet-Cookie%3A+x%3D1", "/"},
                                         {"", "/"}}) {
    auto r = post("usuario=admin&clave=clave-admin&siguiente=" + c.siguiente);
    EXPECT_EQ(r.encabezado("location"), c.ubicacion) << c.siguiente;
    // A line break inside a value would let the form add headers of its own to the response, so
    // none of the values may contain one.
    for (const auto& [n, v] : r.encabezados) EXPECT_EQ(v.find_first_of("\r\n"), std::string::npos) << n;
  }
}

TEST_F(Login, LimiteDeIntentosPorCliente) {
  for (int i = 0; i < 12; ++i) {
    // A client on the open network varying the proxy header still counts as one.
    http::Solicitud s;
    s.metodo = http::Metodo::Post;
    s.ruta = "/entrar";
    s.direccion_par = "198.51.100.9";
    s.encabezados.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // Twelve different values from the same public peer. If the header were believed here, each
    // attempt would have its own count and the limit would not be reached.
    s.encabezados.emplace_back("cf-connecting-ip", "10.0.0." + std::to_string(i));
    s.poner_cuerpo("usuario=admin&clave=mala&siguiente=%2Fvoz");
    EXPECT_EQ(auth::entrar(e.app, s).encabezado("location"), "/entrar?error=1&siguiente=%2Fvoz");
  }
  // The thirteenth attempt carries the right password and is refused all the same, so the limit is
  // checked before the password can help. Its redirect has no "siguiente", which tells it apart
  // from a wrong password.
  auto trece = post("usuario=admin&clave=clave-admin&siguiente=%2Fvoz", "198.51.100.9");
  EXPECT_EQ(trece.estado, 303u);
  EXPECT_EQ(trece.encabezado("location"), "/entrar?error=1");
  EXPECT_FALSE(sesion_de(trece));
  // The count belongs to one address, so a neighbour can sign in at the same moment.
  auto otro = post("usuario=admin&clave=clave-admin&siguiente=%2Fvoz", "198.51.100.10");
  EXPECT_EQ(otro.encabezado("location"), "/voz");
  EXPECT_TRUE(sesion_de(otro));
}

TEST_F(Login, FormularioIlegibleNoCuenta) {
  // A missing field and a repeated one are both unreadable forms and get 422, not the redirect for
  // a wrong password. A body of another type gets 415 even though its contents are right.
  EXPECT_EQ(post("usuario=admin").estado, 422u);
  EXPECT_EQ(post("usuario=a&usuario=b&clave=c").estado, 422u);
  http::Solicitud s;
  s.metodo = http::Metodo::Post;
  s.encabezados.emplace_back("Content-Type", "application/json");
  s.poner_cuerpo(R"({"usuario":"admin","clave":"clave-admin"})");
  EXPECT_EQ(auth::entrar(e.app, s).estado, 415u);
}

TEST_F(Login, SalirBorraLaCookie) {
  // Signing out takes no request and looks at no session, so it also works when the cookie has
  // expired or was never there.
  auto r = auth::salir();
  EXPECT_EQ(r.estado, 303u);
  EXPECT_EQ(r.encabezado("location"), "/entrar");
  EXPECT_EQ(r.encabezado("set-cookie"), "brenvoli_sesion=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
}

TEST_F(Login, PaginaEntrar) {
  auto pagina = [&](std::string consulta) {
    http::Solicitud s;
    s.ruta = "/entrar";
    s.consulta = std::move(consulta);
    return auth::pagina_entrar(e.app, s);
  };
  // Decoded, the destination is a path followed by a quote, a closing bracket and a tag. The page
  // must write it as text, or it would end the field's attribute and become markup.
  auto r = pagina("siguiente=%2Fo%2Fx%22%3E%3Cb%3E&error=");
  ASSERT_EQ(r.estado, 200u) << r.cuerpo;
  EXPECT_NE(r.cuerpo.find("<title>Entrar · Brenvoli</title>"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("Usuario o clave incorrectos."), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("\"><b>"), std::string::npos);  // escaped in the hidden field
  EXPECT_NE(r.cuerpo.find("name=\"siguiente\""), std::string::npos);
  EXPECT_NE(r.cuerpo.find("value=\"Jurado\""), std::string::npos);
  EXPECT_NE(pagina("error=x").cuerpo.find("Usuario o clave incorrectos."), std::string::npos);
  // The message depends on the parameter having some text, not on its value: "0" shows it as well,
  // whereas the empty "error=" above does not.
  EXPECT_NE(pagina("error=0").cuerpo.find("Usuario o clave incorrectos."), std::string::npos);
  auto doble = pagina("error=1&error=2");
  EXPECT_EQ(doble.estado, 400u);
  EXPECT_EQ(doble.cuerpo, "Failed to deserialize query string: duplicate field `error`");
}

// ---- Against the running server -------------------------------------------------

const std::string kSecretoServidor = "secreto-del-servidor-de-prueba-0123456789";

// A route that the router does not have yet answers 404 (or 405 for another
// method); such a check is skipped rather than failed.
bool ruta_servida(const prueba::RespuestaHttp& r) { return r.estado != 404 && r.estado != 405; }

std::string cookie_de(const std::string& token) { return "brenvoli_sesion=" + token; }

// One server process serves the whole group, and its count of login attempts is shared. The tests
// keep apart by naming different client addresses, so reusing one would add to another test's
// count.
class AuthHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prueba::Programa::Opciones o;
    o.entorno = {{"SESSION_SECRET", kSecretoServidor},
                 {"ADMIN_CLAVE", "clave-admin"},
                 {"DEMO_USUARIO", "jurado"},
                 {"DEMO_CLAVE", "clave-jurado"}};
    servidor_ = new prueba::Programa(o);
  }
  static void TearDownTestSuite() {
    delete servidor_;
    servidor_ = nullptr;
  }

  // A login attempt from the client that a proxy in front of the server
  // names `cliente` (the test's connection comes from loopback).
  static prueba::RespuestaHttp intentar(const std::string& usuario, const std::string& clave,
                                        const std::string& cliente, const std::string& siguiente = "") {
    // A new browser for each attempt, so no cookie from an earlier login can influence the next.
    prueba::Sesion s(servidor_->url());
    return s.post_formulario("/entrar", {{"usuario", usuario}, {"clave", clave}, {"siguiente", siguiente}},
                             {{"cf-connecting-ip", cliente}});
  }

  static std::string token(auth::Rol rol, std::optional<std::string> org = std::nullopt) {
    // Made here and not through the login, so it uses no attempts. The server checks the expiry
    // against its own clock, hence the real time.
    return auth::crear_token(kSecretoServidor, rol, org, ahora_real());
  }

  static prueba::Programa* servidor_;
};
prueba::Programa* AuthHttp::servidor_ = nullptr;

TEST_F(AuthHttp, EntrarYSalir) {
  prueba::Sesion s(servidor_->url());
  auto pagina = s.get("/entrar?siguiente=%2Fvoz");
  if (!ruta_servida(pagina)) GTEST_SKIP() << "/entrar aún no está en el enrutador";
  EXPECT_EQ(pagina.estado, 200);
  EXPECT_NE(pagina.cuerpo.find("value=\"/voz\""), std::string::npos);

  auto bien = intentar("admin", "clave-admin", "203.0.113.1", "/voz");
  EXPECT_EQ(bien.estado, 303);
  EXPECT_EQ(bien.encabezado("location"), "/voz");
  const std::string cookie = bien.encabezado("set-cookie");
  // COOKIE_SECURE is not set for this server, so the Secure at the end shows the default. The
  // token is two parts joined by a dot, the second always 43 characters long.
  EXPECT_TRUE(std::regex_match(
      cookie, std::regex("brenvoli_sesion=[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]{43}; Path=/; HttpOnly; "
                         "SameSite=Lax; Max-Age=604800; Secure")))
      << cookie;

  auto mal = intentar("admin", "otra", "203.0.113.1", "/o/taller/caja?ver=2");
  EXPECT_EQ(mal.estado, 303);
  EXPECT_EQ(mal.encabezado("location"), "/entrar?error=1&siguiente=%2Fo%2Ftaller%2Fcaja%3Fver%3D2");
  EXPECT_FALSE(mal.tiene("set-cookie"));

  auto fuera = s.get("/salir");
  EXPECT_EQ(fuera.estado, 303);
  EXPECT_EQ(fuera.encabezado("location"), "/entrar");
  EXPECT_EQ(fuera.encabezado("set-cookie"), "brenvoli_sesion=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
}

TEST_F(AuthHttp, CookieSinSecureCuandoSeDesactiva) {
  prueba::Programa::Opciones o;
  o.entorno = {{"SESSION_SECRET", kSecretoServidor}, {"ADMIN_CLAVE", "clave-admin"}, {"COOKIE_SECURE", "false"}};
  // The setting comes from the environment of the process, so it takes a second server to see the
  // other value.
  prueba::Programa otro(o);
  prueba::Sesion s(otro.url());
  auto r = s.post_formulario("/entrar", {{"usuario", "admin"}, {"clave", "clave-admin"}});
  if (!ruta_servida(r)) GTEST_SKIP() << "/entrar aún no está en el enrutador";
  EXPECT_EQ(r.estado, 303);
  EXPECT_TRUE(r.encabezado("set-cookie").ends_with("; Max-Age=604800")) << r.encabezado("set-cookie");
}

TEST_F(AuthHttp, TreceIntentosDeUnClienteSeRechazan) {
  // The check for the route is itself a login attempt, so it uses another address and leaves the
  // count of the next one at zero.
  if (!ruta_servida(intentar("nadie", "x", "203.0.113.90"))) GTEST_SKIP() << "/entrar aún no está en el enrutador";
  // Eleven attempts here and one on the next line make the twelve allowed. The thirteenth is
  // refused in spite of its right password.
  for (int i = 1; i < 12; ++i) EXPECT_EQ(intentar("admin", "mala", "203.0.113.91").estado, 303);
  EXPECT_EQ(intentar("admin", "mala", "203.0.113.91").encabezado("location"), "/entrar?error=1&siguiente=");
  auto trece = intentar("admin", "clave-admin", "203.0.113.91", "/voz");
  EXPECT_EQ(trece.estado, 303);
  EXPECT_EQ(trece.encabezado("location"), "/entrar?error=1");
  EXPECT_FALSE(trece.tiene("set-cookie"));
  auto otro = intentar("admin", "clave-admin", "203.0.113.92", "/voz");
  EXPECT_EQ(otro.encabezado("location"), "/voz");
  EXPECT_TRUE(otro.tiene("set-cookie"));
}

TEST_F(AuthHttp, PaginasDeNegocioPidenSesion) {
  prueba::Sesion s(servidor_->url());
  auto r = s.get("/o/taller/caja?ver=2");
  if (!ruta_servida(r)) GTEST_SKIP() << "/o/{org}/caja aún no está en el enrutador";
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.encabezado("location"), "/entrar?siguiente=%2Fo%2Ftaller%2Fcaja%3Fver%3D2");
  // One character added to a genuine token breaks its signature, and the answer is the same
  // redirect as for no cookie at all.
  auto falsa = s.get("/o/taller/caja", {{"Cookie", cookie_de(token(auth::Rol::Admin) + "x")}});
  EXPECT_EQ(falsa.estado, 303);
}

TEST_F(AuthHttp, DuenoFueraDeSuNegocio) {
  prueba::Sesion s(servidor_->url());
  const prueba::Pares cookie = {{"Cookie", cookie_de(token(auth::Rol::Dueno, "taller"))}};
  int probadas = 0;
  for (std::string ruta : {"/o/otro", "/o/otro/caja", "/accesos", "/voz"}) {
    auto r = s.get(ruta, cookie);
    // Paths the router does not serve are passed over, and the count tells whether any was really
    // checked. With none, the test is skipped so that it does not pass without having tested
    // anything.
    if (!ruta_servida(r)) continue;
    ++probadas;
    EXPECT_EQ(r.estado, 403) << ruta;
    EXPECT_NE(r.cuerpo.find("Sólo el dueño puede entrar aquí"), std::string::npos) << ruta;
  }
  if (probadas == 0) GTEST_SKIP() << "ninguna ruta de negocio en el enrutador aún";
}

TEST_F(AuthHttp, PostSinTokenOConOrigenAjeno) {
  prueba::Sesion s(servidor_->url());
  const std::string t = token(auth::Rol::Dueno, "taller");
  // The CSRF token can be worked out here because the test knows the server's secret; a browser
  // receives it from the server.
  const std::string csrf = auth::verificar_sesion(kSecretoServidor, t, ahora_real())->csrf;
  auto sin = s.post_formulario("/o/taller/caja", {{"canal", "qr"}}, {{"Cookie", cookie_de(t)}});
  if (!ruta_servida(sin)) GTEST_SKIP() << "POST /o/{org}/caja aún no está en el enrutador";
  EXPECT_EQ(sin.estado, 403);
  EXPECT_EQ(sin.cuerpo, "Solicitud rechazada (CSRF)");
  // The CSRF token is right this time, so only the foreign origin can cause the refusal. Both
  // failures give the same text.
  auto ajeno = s.post_formulario("/o/taller/caja?csrf=" + csrf, {{"canal", "qr"}},
                                 {{"Cookie", cookie_de(t)}, {"Origin", "https://malo.example"}});
  EXPECT_EQ(ajeno.estado, 403);
  EXPECT_EQ(ajeno.cuerpo, "Solicitud rechazada (CSRF)");
}

}  // namespace
