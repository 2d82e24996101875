#pragma once
// Pieces shared by the benchmark programs that drive the real executable:
// a free loopback port, a libcurl body collector and the fake Pey process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace banco {

inline std::uint16_t puerto_libre() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof dir;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo) != 0)
    throw std::runtime_error("no hay puerto libre");
  ::close(s);
  return ntohs(dir.sin_port);
}

// CURLOPT_WRITEFUNCTION / CURLOPT_HEADERFUNCTION appending to a std::string.
inline std::size_t juntar(char* datos, std::size_t t, std::size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(datos, t * n);
  return t * n;
}

// The fake Pey program with key `llave`; its port is the first line it prints.
struct PeyFalso {
  pid_t pid = -1;
  std::string url;

  PeyFalso(const std::string& programa, const std::string& llave) {
    int tubo[2];
    if (::pipe(tubo) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(tubo[1], STDOUT_FILENO);
      ::close(tubo[0]);
      ::close(tubo[1]);
      ::execl(programa.c_str(), "pey_falso", "--puerto", "0", "--llave", llave.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(tubo[1]);
    std::string linea;
    char c;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n') linea.push_back(c);
    ::close(tubo[0]);
    if (linea.empty()) {
      ::waitpid(pid, nullptr, 0);
      throw std::runtime_error("pey_falso no arrancó: " + programa);
    }
    url = "http://127.0.0.1:" + linea;
  }
  ~PeyFalso() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  PeyFalso(const PeyFalso&) = delete;
  PeyFalso& operator=(const PeyFalso&) = delete;
};

}  // namespace banco
