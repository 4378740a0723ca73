// I limiti del server: quante connessioni, quanta memoria ciascuna, quanto tempo. Tutti qui,
// perché insieme decidono il caso peggiore: il tetto delle connessioni volte quello che una
// connessione può tenere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace rete {

// La sezione delle intestazioni oltre questa misura riceve 431; un corpo di richiesta oltre
// l'altra riceve 413. Il corpo si legge e si butta, quindi non occupa memoria. 64 KiB perché
// il browser manda a ogni porta di localhost tutti i cookie di localhost.
inline constexpr std::size_t LimiteIntestazioni = 64 * 1024;
// E al più tanti campi: la richiesta li tiene ciascuno a sé, e diecimila campi minuscoli in
// una testa al limite costerebbero dieci volte i suoi byte.
inline constexpr std::size_t MassimoCampi = 100;
inline constexpr std::uint64_t LimiteCorpoRichiesta = 1024 * 1024;

// Il buffer d'entrata di una connessione non cresce oltre LimiteIntestazioni: una sezione
// d'intestazioni al limite ci sta intera, e il caso peggiore (ogni connessione con una testa a
// metà) resta il tetto delle connessioni volte il limite. Si legge al più LetturaMassima alla
// volta.
inline constexpr std::size_t LetturaMassima = 4096;
// Dove arriva una richiesta a riposo: ci sta quella di wrk, di curl o di un gadget che non
// manda altro che Host e poco più; una più lunga costa una lettura in più. Una connessione
// ferma tiene questi byte e basta.
inline constexpr std::size_t LetturaARiposo = 96;

// Un corpo di risposta fino a questa misura va con Content-Length; oltre, chunked a HTTP/1.1
// e senza lunghezza (connessione chiusa dopo) a HTTP/1.0.
inline constexpr std::size_t BufferUscita = 2048;

// Le connessioni aperte insieme, al più: meno se il limite dei descrittori del processo non le
// lascia (CapienzaPerLimite), che ne tiene da parte DescrittoriRiservati per l'ascolto, i file,
// i processi figli e il client HTTP. Oltre, una nuova fa chiudere la più vecchia che non ha mai
// finito una richiesta, o quella ferma da più tempo tra una richiesta e l'altra, o una di un
// indirizzo (un /64 per IPv6) che ne tiene più di 1/QuotaPerIndirizzo; se no aspetta che una
// finisca (registro_connessioni.h). Così la memoria resta sotto
// MassimoConnessioni volte LimiteIntestazioni (più i campi analizzati di una sola richiesta
// alla volta: il router risponde subito).
inline constexpr std::size_t MassimoConnessioni = 1024;
inline constexpr std::size_t DescrittoriRiservati = 64;
inline constexpr std::size_t QuotaPerIndirizzo = 4;

// Le scadenze di una richiesta, se OpzioniServer non dice altro: la testa intera entro tanto
// dal suo primo byte, il corpo entro tanto dalla fine della testa. Da tre quarti del tetto in
// su entrambe al più ScadenzaSottoPressione: chi gocciola lascia il posto prima.
inline constexpr std::chrono::milliseconds ScadenzaTesta{10000};
inline constexpr std::chrono::milliseconds ScadenzaCorpo{10000};
inline constexpr std::chrono::milliseconds ScadenzaSottoPressione{2000};
// Una risposta offerta deve essere presa dal client entro tanto, rinnovato a ogni scrittura
// che muove byte: chi non legge non tiene il posto né la memoria del sistema.
inline constexpr std::chrono::milliseconds ScadenzaScrittura{10000};
// Quanto si offre alla presa in una scrittura asincrona: la scadenza si rinnova a ogni pezzo.
inline constexpr std::size_t PezzoScrittura = 64 * 1024;

// I buffer del sistema per ogni presa (chiesti sull'ascolto, le accettate li ereditano; Linux
// li raddoppia): la memoria del kernel per connessione resta di poche decine di KB, e il
// documento più grande passa comunque in pochi giri sulla LAN.
inline constexpr int BufferInvioPresa = 32 * 1024;
inline constexpr int BufferRicezionePresa = 32 * 1024;

// Dopo una risposta che chiude si leggono e si buttano al più tanti byte, e per al più tanto
// tempo: chiudere con dati non letti manderebbe un RST che può cancellare la risposta dal lato
// del client, ma un client che continua a mandare non tiene la connessione.
inline constexpr std::size_t LimiteScarico = 256 * 1024;
inline constexpr std::chrono::milliseconds AttesaScarico{2000};

}  // namespace rete
