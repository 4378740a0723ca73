// Le operazioni dell'avvio che solo Windows ha: il mutex della copia unica, l'icona col suo
// suggerimento dopo ogni giro, gli avvisi come fumetti dell'icona e il browser attraverso cmd.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nucleo/documenti.h"
#include "nucleo/limiti.h"
#include "programma/barra_win.h"

namespace programma {

// Il mutex con nome che tiene una copia sola per sessione dell'utente.
inline constexpr wchar_t NomeMutexUnaCopia[] = L"Local\\Ticchetto-una-copia";

// Icona e suggerimento della barra: se la porta è nostra e, quando lo è, stato e numeri
// dell'ultimo giro; l'icona col bollo quando qualcosa chiede attenzione. Prima di Pronta l'icona
// non c'è e si tiene soltanto; poi alla barra va solo quel che cambia. Da qualunque thread: le
// scelte si fanno sotto un mutex che il thread della barra non prende mai. `credenziali` dice se
// il file credenziali c'è, come la diagnostica.
class StatoDellIcona {
 public:
  StatoDellIcona(Barra& barra, std::function<bool()> credenziali);

  void MostraPorta(bool serviamo);
  void DopoIlGiro(const nucleo::Uso& uso, const nucleo::Limiti& limiti);
  // Le due icone (ICO) vivono quanto l'oggetto.
  void Pronta(std::span<const std::uint8_t> icona, std::span<const std::uint8_t> iconaAttenzione);

 private:
  void mostra();

  Barra& barra_;
  std::function<bool()> credenziali_;
  std::mutex mu_;
  bool pronta_ = false;
  bool serviamo_ = false;
  bool giro_ = false;
  bool attenzione_ = false;
  std::string suggerimento_;
  std::span<const std::uint8_t> icona_;
  std::span<const std::uint8_t> iconaAttenzione_;
  std::optional<bool> attenzioneMostrata_;
  std::string suggerimentoMostrato_;
};

// Il resto della riga di "cmd" che apre `url` col programma predefinito: /c start "" url.
// Il titolo vuoto fra virgolette è il primo argomento di start; l'URL non ha blank né virgolette.
std::string RigaBrowser(std::string_view url);

}  // namespace programma
