// Le sonde che solo Windows ha: Claude al lavoro secondo le righe di comando dei processi, lette
// dal sistema senza avviare nessun figlio.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace programma {

// Quanto può durare il giro sui processi: oltre, la risposta è "non al lavoro".
inline constexpr std::chrono::milliseconds ScadenzaAttivita{1'000};

// Come è andata la lettura di una riga di comando con la classe apposita del sistema.
enum class LetturaRiga {
  Letta,
  ClasseRifiutata,  // il sistema non conosce la classe (Wine 8, Windows prima di 8.1)
  Illeggibile,      // il processo non si apre o è già finito: si salta
};
struct RigaDiProcesso {
  LetturaRiga Esito = LetturaRiga::Illeggibile;
  std::string Riga;  // UTF-8, solo se Letta
};

// Le mosse della sonda, separate dal sistema perché le prove possano fingerle tutte.
struct MosseProcessi {
  std::function<std::vector<std::uint32_t>()> ElencaPid;
  std::function<RigaDiProcesso(std::uint32_t pid)> LeggiRiga;
  // La riga dal blocco d'ambiente del processo, quando la classe è rifiutata; niente se il
  // processo non si apre o la sua memoria non si legge.
  std::function<std::optional<std::string>(std::uint32_t pid)> LeggiRigaDalBlocco;
  std::function<std::chrono::steady_clock::time_point()> Adesso;
};

// Le schede di rete come le dà GetAdaptersAddresses con `flag`: i byte della lista di
// IP_ADAPTER_ADDRESSES, allineati come la struttura vuole; vuoti se il sistema non risponde.
std::vector<std::uint64_t> LeggiSchedeDiRete(unsigned long flag);

// Vero se un processo di Claude, che non sia questo programma, è al lavoro.
bool LavorandoWindowsDelProcesso();
// Come sopra, con una scadenza scelta da chi chiama: oltre la scadenza è sempre falso.
bool LavorandoWindowsEntro(std::chrono::milliseconds scadenza);
// Il cuore della sonda sopra mosse date: le righe "pid|riga" vanno una alla volta a
// nucleo::FiltraProcessi, il processo `pidProprio` non si legge nemmeno.
bool LavorandoSecondoPerProve(const MosseProcessi& mosse, std::uint32_t pidProprio,
                              std::chrono::milliseconds scadenza);
// Le mosse vere, sul sistema.
MosseProcessi MosseDelProcesso();

}  // namespace programma
