#include "sistema/errore_sistema.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace sistema {
namespace {

#ifdef _WIN32

// Il testo di sistema arriva in UTF-8 senza l'a capo che FormatMessage mette in fondo; un
// codice che il sistema non conosce si dice col suo numero.
TEST(ErroreDiSistema, TestoDiWindowsRifilatoONumero) {
  const std::string testo = ErroreDiSistema(ERROR_FILE_NOT_FOUND).Testo();
  ASSERT_FALSE(testo.empty());
  EXPECT_NE(testo.back(), '\n');
  EXPECT_NE(testo.back(), '\r');
  EXPECT_NE(testo.back(), ' ');
  EXPECT_NE(testo, "errore di Windows 2");
  EXPECT_EQ(ErroreDiSistema(0x2000ABCDu).Testo(), "errore di Windows 536914893");
}

#else

TEST(ErroreDiSistema, IlTestoDiStrerror) {
  for (int numero : {ENOENT, EACCES, EISDIR, ELOOP}) {
    SCOPED_TRACE(numero);
    EXPECT_EQ(ErroreDiSistema(numero).Testo(), std::strerror(numero));
  }
}

// Un numero che il sistema non conosce strerror può scriverlo in un buffer condiviso (dipende
// dalla libreria C): da più thread insieme ognuno deve leggere il suo numero, mai quello di un
// altro.
TEST(ErroreDiSistema, DaPiuThreadOgnunoIlSuo) {
  constexpr int quanti = 4;
  std::vector<std::thread> fili;
  std::vector<int> sbagliati(quanti, 0);
  for (int f = 0; f < quanti; ++f) {
    fili.emplace_back([f, &sbagliati] {
      const int numero = 100000 + f;
      for (int i = 0; i < 2000; ++i) {
        if (ErroreDiSistema(numero).Testo().find(std::to_string(numero)) == std::string::npos) {
          ++sbagliati[f];
        }
      }
    });
  }
  for (auto& f : fili)
    f.join();
  for (int f = 0; f < quanti; ++f)
    EXPECT_EQ(sbagliati[f], 0) << "thread " << f;
}

#endif

}  // namespace
}  // namespace sistema
