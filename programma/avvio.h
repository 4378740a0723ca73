// L'avvio del programma, uno per le due piattaforme: una copia sola per sessione (o per utente),
// la porta con i suoi tentativi, la prima sonda, il server, il ciclo, l'avvio automatico, il
// browser sulla pagina di stato a ogni partenza e la fine; le pagine si compongono una volta,
// con le parole della piattaforma. Quel che cambia fra Windows (la barra
// col menu di tre voci, nessun registro) e Linux (un servizio senza finestre che scrive una riga
// per evento sull'errore standard e finisce con SIGTERM, SIGINT o SIGHUP) sta nelle operazioni
// della piattaforma, scritte in avvio_win.cpp e avvio_linux.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/client_http.h"
#include "nucleo/errore.h"
#include "nucleo/firewall.h"
#include "nucleo/letture.h"
#include "nucleo/pagine.h"
#include "programma/ciclo.h"

namespace programma {

// La pagina di stato e quella di disinstallazione, sul PC stesso.
std::string IndirizzoPaginaStato();
std::string IndirizzoDisinstalla();

// Ogni quanto si riprova la porta quando non si lega.
inline constexpr std::chrono::seconds PausaPorta{2};
// Mentre la porta non è ancora nostra: il suggerimento dell'icona, e su Linux la riga di registro.
std::string SuggerimentoPortaOccupata();

// Il limite di ogni richiesta all'endpoint, rinvii e corpo compresi.
inline constexpr std::chrono::milliseconds TempoMassimoRichiesta{20'000};
// Quanto si aspetta il filo del server all'uscita: poco, il processo finisce comunque.
inline constexpr std::chrono::milliseconds AttesaInterruzione{500};

// Dove il ciclo chiede l'uso: l'URL dell'endpoint e il file PEM delle sole autorità di cui
// fidarsi. L'autorità c'è solo nell'eseguibile Linux delle prove da fuori; vuota, e sempre su
// Windows, vale l'archivio di sistema.
struct EndpointUso {
  std::string url;
  std::string autorita;
};

// Ciò che l'avvio chiede alla piattaforma; le prove ne sostituiscono i pezzi. Un campo vuoto
// fra Registro e MostraPorta vuol dire che la piattaforma non ha quel canale.
struct OperazioniAvvio {
  // Prima di ogni altro thread (su Linux: i segnali di fine bloccati, SIGPIPE ignorato).
  std::function<void()> Prepara;
  // Prende il segno della copia unica per tutta la vita del processo: vero se questa è la sola
  // copia, falso se un'altra lo tiene, l'errore se non si può nemmeno chiedere.
  std::function<nucleo::Esito<bool>()> PrendiUnaCopia;
  // Apre l'URL nel browser predefinito senza aspettarlo.
  std::function<void(std::string_view url)> ApriBrowser;
  // Registra l'avvio all'accesso; gira su un thread suo. E la disinstallazione del router.
  std::function<void()> RegistraAvvio;
  std::function<nucleo::ForseErrore()> Disinstalla;
  // Ciò che le pagine dicono della piattaforma; si chiede una volta, quando questa copia serve.
  std::function<nucleo::ParolePiattaforma()> Parole;
  // La sonda "Claude sta lavorando" del ciclo.
  std::function<bool()> Lavorando;
  // Il client dell'endpoint d'uso, con `autorita` come in EndpointUso.
  std::function<std::unique_ptr<nucleo::ClientHTTP>(std::chrono::milliseconds tempoMassimo,
                                                    const std::string& autorita)>
      NuovoClient;
  // Chi mostra all'utente quel che il ciclo annuncia (Windows: la barra; Linux: le notifiche).
  Annunci annunci;
  // Scrive una riga di registro (Linux); vuota dove il registro non c'è (Windows).
  std::function<void(const std::string& riga)> Registro;
  // Mostra se la porta è nostra (Windows: il suggerimento dell'icona); vuota dove basta il
  // registro.
  std::function<void(bool serviamo)> MostraPorta;
  // Tiene il thread principale finché il programma deve finire (Windows: la barra, Linux: i
  // segnali) e chiama `allUscita` subito prima della fine.
  std::function<void(std::function<void()> allUscita)> AspettaLaFine;
  // Finisce il processo subito con `stato`, senza distruttori.
  std::function<void(int stato)> Termina;
  // Quel che il firewall dice della rete del PC, per /gadget.json; vuota o nullopt: non si sa.
  std::function<std::optional<nucleo::StatoFirewall>()> Firewall = {};
};

// Le operazioni del programma vero: ApriBrowserDelProcesso, RegistraAvvioAutomaticoDelProcesso
// e DisinstallaDelProcesso, più quelle che mette OperazioniDellaPiattaforma.
OperazioniAvvio OperazioniDelProcesso();
// Mette in `op` i pezzi di questa piattaforma (avvio_win.cpp, avvio_linux.cpp).
void OperazioniDellaPiattaforma(OperazioniAvvio& op);

// Le letture del gadget di questo processo: il router le annota e le mostra.
const std::shared_ptr<nucleo::RegistroLetture>& LettureDelProcesso();
// Vero da quando un altro dispositivo ha letto i numeri almeno una volta.
bool UnGadgetHaLettoDelProcesso();

// Il programma intero con le operazioni date. Torna 0 se un'altra copia gira già (dopo aver
// aperto la sua pagina di stato) o quando AspettaLaFine è tornata. Se la porta non si lega il
// programma gira lo stesso, la riprova ogni PausaPorta e lo dice (MostraPorta e Registro); se
// anche il segno della copia unica mancava, una porta presa vuol dire un'altra copia che serve
// già. Un server che torna da solo, senza che la fine sia stata chiesta, è un servizio perso:
// lo si scrive nel registro e il processo finisce con Termina(1).
int AvviaCon(const EndpointUso& endpoint, OperazioniAvvio operazioni);

// Apre `url` nel browser predefinito senza aspettarlo (su Windows con un cmd nascosto, su Linux
// con xdg-open e solo in una sessione grafica); ogni fallimento è ignorato.
void ApriBrowserDelProcesso(std::string_view url);

// AvviaCon con le operazioni del programma; senza `avvioAutomatico` la partenza non registra
// l'avvio all'accesso (la disinstallazione resta quella di sempre).
int AvviaDelProcesso(const EndpointUso& endpoint, bool avvioAutomatico = true);

}  // namespace programma
