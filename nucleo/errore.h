// Il tipo d'errore del programma: un testo breve, che può avvolgerne un altro ("prefisso: causa").
// Gli errori viaggiano come valori accanto ai risultati; nessuna eccezione attraversa un modulo.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace nucleo {

class Errore {
 public:
  explicit Errore(std::string testo) : testo_(std::move(testo)) {}
  // Avvolge `causa`: il testo diventa "prefisso: <testo della causa>".
  Errore(std::string_view prefisso, const Errore& causa)
      : testo_(std::string(prefisso) + ": " + causa.testo_) {}

  const std::string& Testo() const { return testo_; }
  bool operator==(const Errore&) const = default;

 private:
  std::string testo_;
};

// Il risultato di chi dà un valore: il valore o l'errore, mai tutti e due né nessuno dei due.
template <class T>
using Esito = std::variant<T, Errore>;

// Il risultato di chi agisce e basta: vuoto vuol dire riuscito.
using ForseErrore = std::optional<Errore>;

// L'errore di un esito, se c'è.
template <class T>
const Errore* ErroreDi(const Esito<T>& esito) {
  return std::get_if<Errore>(&esito);
}

}  // namespace nucleo
