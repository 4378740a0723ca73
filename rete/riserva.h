// I blocchi piccoli di una richiesta in corso (il buffer d'entrata, l'analizzatore, le sue
// intestazioni) si riciclano nel filo invece di tornare al sistema: una connessione che legge
// una richiesta, risponde e si ferma li rende, e la prossima li riprende senza malloc. Per
// classi di misura a potenze di due, al più `blocchiPerClasse` per classe e per filo; quel
// che è più grande va e viene dal sistema come sempre. Tutto qui nell'intestazione: sta sul
// cammino di ogni richiesta.
#pragma once

#include <array>
#include <cstddef>
#include <new>

namespace rete {

class Riserva {
 public:
  static constexpr std::size_t BloccoMinimo = 64;
  static constexpr std::size_t Classi = 7;  // 64 … 4096 byte
  static constexpr std::size_t BlocchiPerClasse = 32;

  static std::size_t Classe(std::size_t byte) {
    std::size_t c = 0;
    for (std::size_t misura = BloccoMinimo; misura < byte; misura *= 2)
      ++c;
    return c;
  }

  void* Prendi(std::size_t byte) {
    const std::size_t c = Classe(byte);
    if (c >= Classi || chiusa_) return ::operator new(byte);
    custode();
    if (classi_[c].testa != nullptr) return estrai(classi_[c]);
    return ::operator new(BloccoMinimo << c);
  }

  void Rendi(void* p, std::size_t byte) noexcept {
    const std::size_t c = Classe(byte);
    if (c >= Classi || chiusa_ || classi_[c].quanti >= BlocchiPerClasse) {
      ::operator delete(p);
      return;
    }
    auto* nodo = static_cast<Nodo*>(p);
    nodo->dopo = classi_[c].testa;
    classi_[c].testa = nodo;
    ++classi_[c].quanti;
  }

  // Senza distruttore: resta leggibile anche dopo la fine del filo, quando qualcuno può
  // ancora rendere un blocco; da allora tutto va e viene dal sistema.
  static Riserva& DelFilo() {
    thread_local constinit Riserva riserva;
    return riserva;
  }

 private:
  struct Nodo {
    Nodo* dopo;
  };
  struct Lista {
    Nodo* testa = nullptr;
    std::size_t quanti = 0;
  };
  // Alla fine del filo rende al sistema quel che la riserva tiene.
  struct Custode {
    ~Custode() {
      Riserva& r = DelFilo();
      r.chiusa_ = true;
      for (auto& l : r.classi_) {
        while (l.testa != nullptr)
          ::operator delete(estrai(l));
      }
    }
  };
  static void custode() {
    thread_local Custode c;
    (void)c;
  }
  static void* estrai(Lista& l) {
    Nodo* n = l.testa;
    l.testa = n->dopo;
    --l.quanti;
    return n;
  }
  std::array<Lista, Classi> classi_{};
  bool chiusa_ = false;
};

// L'allocatore dei contenitori di una richiesta: prende e rende dalla riserva del filo.
template <class T>
struct Riciclatore {
  using value_type = T;
  Riciclatore() = default;
  template <class U>
  Riciclatore(const Riciclatore<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(Riserva::DelFilo().Prendi(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { Riserva::DelFilo().Rendi(p, n * sizeof(T)); }
  friend bool operator==(const Riciclatore&, const Riciclatore&) { return true; }
};

}  // namespace rete
