#include "programma/avvio_automatico.h"

#include <system_error>
#include <thread>
#include <utility>

#include "sistema/file.h"

namespace programma {

nucleo::ForseErrore TogliStorico(const std::string& cartella) {
  if (cartella.empty()) return std::nullopt;
  if (nucleo::ForseErrore e = sistema::TogliCartella(cartella)) {
    return nucleo::Errore("non riesco a cancellare lo storico " + cartella, *e);
  }
  return std::nullopt;
}

void FineDopo(std::function<void()> fine, std::chrono::milliseconds ritardo) {
  auto esci = [fine = std::move(fine), ritardo] {
    std::this_thread::sleep_for(ritardo);
    fine();
  };
  try {
    std::thread(esci).detach();
  } catch (const std::system_error&) {
    // Senza un thread in più l'uscita avviene qui: la risposta non parte, ma il processo finisce.
    esci();
  }
}

}  // namespace programma
