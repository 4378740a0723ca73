// Quel che il PC dice del firewall di Windows per la rete a cui è collegato, e il verdetto che
// se ne trae con le regole di Windows stesso: una connessione del gadget alla porta del servizio
// passa o no?
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nucleo/servizio.h"

namespace nucleo {

struct StatoFirewall {
  std::string parola;  // "permesso", "bloccato", "spento" o "sconosciuto"
  std::string rete;    // "privata", "pubblica", "dominio"; vuota se non si sa

  bool operator==(const StatoFirewall&) const = default;
};

// I profili come i bit con cui Windows li scrive, e la maschera di tutti.
inline constexpr std::int32_t ProfiloDominio = 1;
inline constexpr std::int32_t ProfiloPrivato = 2;
inline constexpr std::int32_t ProfiloPubblico = 4;
inline constexpr std::int32_t ProfiliTutti = 0x7fffffff;

// I protocolli di una regola che possono toccare il servizio (i numeri IANA; 256 è "qualunque").
inline constexpr std::int32_t ProtocolloTCP = 6;
inline constexpr std::int32_t ProtocolloQualunque = 256;

// Le impostazioni di un profilo. Un campo vuoto è una domanda a cui il sistema non ha risposto.
struct ProfiloFirewall {
  std::int32_t tipo = 0;  // un bit solo
  std::optional<bool> acceso;
  std::optional<bool> bloccaTutto;  // "blocca tutte le connessioni in entrata", eccezioni comprese
  std::optional<bool> entrataPermessa;  // l'azione in entrata quando nessuna regola vale
};

// Una regola in entrata, con i testi come li dà Windows.
struct RegolaFirewall {
  bool abilitata = false;
  bool permette = false;  // falso: blocca
  std::int32_t profili = 0;
  std::int32_t protocollo = ProtocolloQualunque;
  std::string porteLocali;      // "8787", "80,8000-9000", "*"; vuoto vale ogni porta
  std::string applicazione;     // il percorso, anche con %VARIABILI%; vuoto vale ogni programma
  std::string indirizziRemoti;  // "*", "LocalSubnet", "192.168.1.0/24", "10.0.0.1-10.0.0.9", ...
  std::string servizio;         // il servizio di Windows a cui la regola si limita; vuoto: nessuno
};

enum class CategoriaRete { Pubblica, Privata, Dominio };

using AmbienteFirewall = std::vector<std::pair<std::string, std::string>>;

// Tutto quel che serve al verdetto; chi legge il sistema riempie soltanto.
struct FattiFirewall {
  std::optional<std::int32_t> profiliCorrenti;
  std::vector<ProfiloFirewall> profili;               // quelli correnti che si sono letti
  std::optional<std::vector<RegolaFirewall>> regole;  // vuoto se l'elenco non si è potuto leggere
  std::vector<CategoriaRete> reti;  // le reti collegate a schede vere (non virtuali)
  std::string programma;            // il percorso di questo eseguibile
  std::uint16_t porta = PortaServizio;
  AmbienteFirewall ambiente;  // per i %NOMI% nei percorsi delle regole
};

// `testo` con ogni %NOME% che l'ambiente conosce sostituito dal suo valore; i nomi valgono a
// meno delle maiuscole, come in Windows. Un nome sconosciuto o un % spaiato restano com'erano.
std::string EspandiVariabili(std::string_view testo, const AmbienteFirewall& ambiente);

// Vero se la regola vale per questo programma sulla sua porta TCP: il programma (o nessuno),
// nessun servizio di Windows, e una porta locale che comprende la nostra (o un protocollo
// qualunque). Profili, indirizzi
// remoti e stato restano al verdetto: chi legge le regole scarta le altre prima di chiederne il
// resto.
bool RegolaRiguardaIlServizio(const RegolaFirewall& regola, const FattiFirewall& fatti);

// Il verdetto. I profili da giudicare sono quelli delle reti collegate quando se ne sa la
// categoria (una scheda virtuale, come quella di WSL, mette il PC anche nel profilo pubblico
// senza che il gadget passi di lì), altrimenti i correnti del sistema. Per ognuno: spento se il
// firewall è spento; bloccato se blocca tutto o se una regola abilitata che blocca vale per noi;
// permesso se ne vale una che permette; altrimenti l'azione predefinita. Con più profili non si
// sa per quale arriva il gadget, e vince il più severo: bloccato, poi sconosciuto, poi permesso,
// poi spento (spento solo se lo è ovunque). La rete è la più esposta fra quelle collegate:
// pubblica, privata, dominio.
StatoFirewall GiudicaFirewall(const FattiFirewall& fatti);

}  // namespace nucleo
