#include "auth.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kSecreto = "secreto-de-prueba-con-mas-de-32-bytes!!";
constexpr std::int64_t kAhora = 1'700'000'000;

// A token over an arbitrary payload, signed as the server signs.
std::string token_de(const std::string& carga, const std::string& secreto = kSecreto) {
  return auth::base64url(carga) + "." + auth::firmar(secreto, carga);
}

TEST(Base64Url, IdaYVueltaYFormaCanonica) {
  for (std::string s : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd", "admin|1|x|"}) {
    auto c = auth::base64url(s);
    EXPECT_EQ(c.find('='), std::string::npos);
    auto d = auth::desde_base64url(c);
    ASSERT_TRUE(d) << c;
    EXPECT_EQ(*d, s);
  }
  EXPECT_EQ(auth::base64url("\xfb\xff"), "-_8");
  // Padding, the standard alphabet, an impossible length and non-zero unused bits.
  for (std::string malo : {"YQ==", "YWI=", "+/8", "/w", "Y", "YR", "YWJ", "YW J", "YW\n"})
    EXPECT_FALSE(auth::desde_base64url(malo)) << malo;
  EXPECT_TRUE(auth::desde_base64url("YQ"));
  EXPECT_TRUE(auth::desde_base64url("YWI"));
}

TEST(Firma, HmacSha256ConocidoYLlaveLarga) {
  // RFC 4231, test case 2.
  EXPECT_EQ(auth::firmar("Jefe", "what do ya want for nothing?"),
            auth::base64url(std::string(
                "\x5b\xdc\xc1\x46\xbf\x60\x75\x4e\x6a\x04\x24\x26\x08\x95\x75\xc7"
                "\x5a\x00\x3f\x08\x9d\x27\x39\x83\x9d\xec\x58\xb9\x64\xec\x38\x43",
                32)));
  // RFC 4231, test case 6: a 131-byte key is hashed first.
  EXPECT_EQ(auth::firmar(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            auth::base64url(std::string(
                "\x60\xe4\x31\x59\x1e\xe0\xb6\x7f\x0d\x8a\x26\xaa\xcb\xf5\xb7\x7f"
                "\x8e\x0b\xc6\x21\x37\x28\xc5\x14\x05\x46\x04\x0f\x0e\xe3\x7f\x54",
                32)));
  EXPECT_EQ(auth::firmar("", "x").size(), 43u);
}

TEST(Token, CreadoSeVerificaConSusCampos) {
  auto t = auth::crear_token(kSecreto, auth::Rol::Dueno, std::string("taller"), kAhora);
  auto punto = t.find('.');
  ASSERT_NE(punto, std::string::npos);
  auto carga = auth::desde_base64url(t.substr(0, punto));
  ASSERT_TRUE(carga);
  EXPECT_TRUE(std::regex_match(*carga, std::regex("dueno\\|1700604800\\|[A-Za-z0-9]{16}\\|taller")))
      << *carga;

  auto s = auth::verificar_sesion(kSecreto, t, kAhora);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rol, auth::Rol::Dueno);
  EXPECT_EQ(s->org, std::optional<std::string>("taller"));
  EXPECT_EQ(s->nonce, carga->substr(17, 16));
  EXPECT_EQ(s->csrf, auth::firmar(kSecreto, "csrf|" + s->nonce).substr(0, 22));

  auto admin = auth::crear_token(kSecreto, auth::Rol::Admin, std::nullopt, kAhora);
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
  EXPECT_TRUE(auth::verificar_sesion(kSecreto, t, kAhora + auth::kDuracionSesion));
  EXPECT_FALSE(auth::verificar_sesion(kSecreto, t, kAhora + auth::kDuracionSesion + 1));
}

TEST(Token, CargasAceptadasYRechazadas) {
  struct Caso {
    std::string carga;
    bool aceptada;
  };
  const std::string e = std::to_string(kAhora);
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
  for (const auto& c : casos)
    EXPECT_EQ(auth::verificar_sesion(kSecreto, token_de(c.carga), kAhora).has_value(), c.aceptada) << c.carga;

  auto s = auth::verificar_sesion(kSecreto, token_de("dueno|" + e + "|abc|taller|x"), kAhora);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->org, "taller");
  auto vacio = auth::verificar_sesion(kSecreto, token_de("admin|" + e + "||"), kAhora);
  ASSERT_TRUE(vacio);
  EXPECT_EQ(vacio->csrf, auth::firmar(kSecreto, "csrf|").substr(0, 22));
  EXPECT_FALSE(vacio->org);
}

TEST(Token, AlteradoRecodificadoORellenoSeRechaza) {
  const std::string t = auth::crear_token(kSecreto, auth::Rol::Admin, std::nullopt, kAhora);
  ASSERT_TRUE(auth::verificar_sesion(kSecreto, t, kAhora));
  const auto punto = t.find('.');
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
    std::string m = t;
    m[i] = m[i] == 'A' ? 'B' : 'A';
    malos.push_back(m);
  }
  // Standard Base64 alphabet instead of the URL-safe one.
  std::string estandar = t;
  for (char& c : estandar) c = c == '-' ? '+' : c == '_' ? '/' : c;
  if (estandar != t) malos.push_back(estandar);
  for (const auto& m : malos) EXPECT_FALSE(auth::verificar_sesion(kSecreto, m, kAhora)) << m;

  // The last signature character with non-zero unused bits decodes to the same
  // bytes in a lax decoder; here it must not verify.
  std::string laxo = t;
  const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto pos = alfabeto.find(laxo.back());
  laxo.back() = alfabeto[pos ^ 1];
  EXPECT_FALSE(auth::verificar_sesion(kSecreto, laxo, kAhora));
}

TEST(Cookie, LecturaDeEncabezados) {
  using V = std::vector<std::string_view>;
  auto leer = [](V v) { return auth::leer_cookie_sesion(v); };
  EXPECT_EQ(leer({"a=1", "b=2; brenvoli_sesion=tok"}), "tok");
  EXPECT_EQ(leer({"brenvoli_sesion=uno; brenvoli_sesion=dos", "brenvoli_sesion=tres"}), "uno");
  EXPECT_EQ(leer({"x=1;  brenvoli_sesion=abc  "}), "abc");
  EXPECT_EQ(leer({"\tbrenvoli_sesion=a=b=c"}), "a=b=c");
  EXPECT_EQ(leer({"brenvoli_sesion="}), "");
  EXPECT_EQ(leer({"BRENVOLI_SESION=abc"}), std::nullopt);
  EXPECT_EQ(leer({"brenvoli_sesion"}), std::nullopt);
  EXPECT_EQ(leer({}), std::nullopt);
  // A header with a byte outside visible ASCII is skipped whole.
  EXPECT_EQ(leer({"brenvoli_sesion=malo; n=\xc3\xb1", "brenvoli_sesion=bueno"}), "bueno");
  EXPECT_EQ(leer({"brenvoli_sesion=malo\x01"}), std::nullopt);
}

TEST(Cookie, TextosAlPonerYAlBorrar) {
  EXPECT_EQ(auth::cookie_sesion("T.K", false),
            "brenvoli_sesion=T.K; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800");
  EXPECT_EQ(auth::cookie_sesion("T.K", true),
            "brenvoli_sesion=T.K; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800; Secure");
  EXPECT_EQ(auth::cookie_borrada(), "brenvoli_sesion=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
}

TEST(Claves, HashYVerificacion) {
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
  const auto sal = bueno.substr(7, 12);
  const auto digesto = bueno.substr(20);
  EXPECT_TRUE(auth::clave_coincide("sha256$" + sal + "$" + digesto + "$extra", "x"));
  std::string mayusculas = digesto;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string malo : std::vector<std::string>{"SHA256$" + sal + "$" + digesto, "sha256$" + sal, "sha256$" + sal + "$" + mayusculas,
                           "sha256$" + sal + "$" + digesto.substr(1), std::string()})
    EXPECT_FALSE(auth::clave_coincide(malo, "x")) << malo;
}

TEST(Claves, UsuarioValido) {
  for (std::string bueno : std::vector<std::string>{"caja1", "caja.norte_2-b", "abc", std::string(24, 'a')})
    EXPECT_TRUE(auth::usuario_valido(bueno)) << bueno;
  for (std::string malo : std::vector<std::string>{"cj", std::string(25, 'a'), "Caja1", "ca\xc3\xb1" "ada", "caja uno", ""})
    EXPECT_FALSE(auth::usuario_valido(malo)) << malo;
}

}  // namespace
