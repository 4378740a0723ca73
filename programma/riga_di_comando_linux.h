// La riga di comando del programma Linux. Senza opzioni il programma serve e si registra per
// l'avvio all'accesso; --senza-avvio-automatico serve senza registrarsi (il comando per farlo
// girare dal checkout), --help e --version scrivono il loro testo ed escono. L'eseguibile Windows
// non prende argomenti.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nucleo/errore.h"

namespace programma {

// Quel che la riga chiede.
struct RigaDiComando {
  enum class Azione { Servi, Aiuto, Versione };
  Azione azione = Azione::Servi;
  // Solo con Servi: niente unità né voce d'avvio scritta a questa partenza.
  bool senzaAvvioAutomatico = false;
};

// Legge gli argomenti dopo il nome del programma. Ogni opzione si dà una volta sola e nessuna
// prende un valore; --help e --version vanno da sole. Un argomento vuoto, un'opzione sconosciuta,
// ripetuta, con un valore o in compagnia sbagliata: l'errore, con l'argomento che lo causa.
nucleo::Esito<RigaDiComando> LeggiRigaDiComando(const std::vector<std::string_view>& argomenti);

// Il testo di --help, in italiano, con un a capo in fondo.
std::string TestoAiuto();

// Il testo di --version per `numero`, con un a capo in fondo.
std::string TestoVersione(std::string_view numero);

// Lo stato d'uscita di una riga sbagliata, come per ogni programma a riga di comando.
inline constexpr int StatoRigaSbagliata = 2;

}  // namespace programma
