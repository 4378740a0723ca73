// Un'ondata di avvisi è un risveglio solo: finisce quando tace per `QuieteOndata`, e comunque
// entro `DurataMassimaOndata` dal primo avviso, così il giro arriva presto anche sotto una
// pioggia di avvisi. Quando nella stessa ondata arrivano avvisi di tipi diversi vince il più
// forte: la ripresa, poi le credenziali, poi la rete.
#pragma once

#include <chrono>
#include <optional>

namespace nucleo {

// Perché un'attesa è finita.
enum class Risveglio {
  Scaduta,      // il tempo chiesto è passato
  Credenziali,  // il file credenziali è comparso, cambiato o stato sostituito
  Rete,         // un indirizzo è comparso o sparito
  Ripresa,      // il PC si è risvegliato
};

inline constexpr std::chrono::milliseconds QuieteOndata{300};
inline constexpr std::chrono::milliseconds DurataMassimaOndata{1000};

// Gli avvisi di una sola attesa. Gli istanti li dà chi aspetta, dal suo orologio monotono.
class Ondata {
 public:
  using Istante = std::chrono::steady_clock::time_point;

  // Un avviso di tipo `tipo` arrivato in `quando`. Scaduta non è un avviso e non conta.
  void Avviso(Risveglio tipo, Istante quando);

  // Fin quando aspettare che l'ondata finisca; niente se non ne è cominciata nessuna.
  std::optional<Istante> Fine() const;

  // Il risveglio che l'ondata vale: Scaduta finché nessun avviso è arrivato.
  Risveglio Motivo() const { return motivo_; }

 private:
  Risveglio motivo_ = Risveglio::Scaduta;
  Istante primo_{};
  Istante ultimo_{};
};

}  // namespace nucleo
