// Le quattro pagine HTML del servizio locale, in italiano e autosufficienti: nessuna immagine,
// foglio di stile, font o script arriva da fuori. Tre si compongono una volta, all'avvio, con le
// parole della piattaforma su cui il programma gira (il nucleo non sa quale sia: gliele passa lo
// strato del programma); solo la pagina di fallimento si compone a ogni richiesta.
//
// Le pagine sono file di nucleo/pagine/ da aprire e modificare come HTML, CSS e script (una
// pagina si apre anche da sola nel browser): la build li incorpora nel programma, col foglio e
// lo script collegati già dentro la pagina (cmake/incorpora-pagine.cmake), e arrivano al client
// così come sono, tolti i segnaposto. {{nome}} prende il posto di una parola della piattaforma
// (o della porta, o del testo d'errore); fra {{#nome}} e {{/nome}} c'è quel che si scrive solo se
// la parola non è vuota, fra {{^nome}} e {{/nome}} quel che si scrive solo se lo è. riuscita.html
// e fallimento.html finiscono senza a capo, come ogni pagina minima.
#pragma once

#include <string>
#include <string_view>

namespace nucleo {

// Ciò che le pagine dicono della piattaforma, in testo semplice: la composizione lo protegge
// per l'HTML o per la stringa dello script dove finisce.
struct ParolePiattaforma {
  // La frase della pagina di stato su dove gira il programma e quando parte.
  std::string doveGira;
  // Nell'aiuto d'errore, dopo "Se il problema resta, ": come far ripartire il programma.
  std::string comeRiavviare;
  // Nella conferma: "il programma non parte più <quandoParte>;".
  std::string quandoParte;
  // Nella conferma: "lo storico dei consumi (la cartella <cartellaStato>) viene cancellato;".
  std::string cartellaStato;
  // Nella conferma: "il file <fileProgramma> viene cancellato<quandoSiCancella>.".
  std::string fileProgramma;
  std::string quandoSiCancella;
  // Nella conferma, per un file che non è del programma da cancellare (un pacchetto): il
  // comando che lo toglie; vuoto, il file "viene cancellato<quandoSiCancella>".
  std::string comeTogliereIlPacchetto;
  // Nella conferma, fra parentesi: come rimettere il programma.
  std::string comeReinstallare;
  // La frase della pagina di riuscita.
  std::string fatto;
  // Nella scheda del gadget, quando il firewall blocca: che fare, con "<rete>" dove va la rete
  // fra parentesi; vuota dove nessun firewall si legge.
  std::string bloccoFirewall = {};
};

// Le parole di Windows: la barra con l'icona, la voce Run, %LOCALAPPDATA%\Ticchetto, ticchetto.exe.
ParolePiattaforma ParoleWindows();

// Le parole di Linux: un servizio dell'utente senza finestre (l'unità ticchetto.service o la voce
// ticchetto.desktop dell'avvio automatico) e il suo file `eseguibile`, il percorso assoluto che
// la disinstallazione cancella; vuoto se non si sa, e le pagine dicono "il file del programma".
// `cartellaStato` è la cartella dello storico che la disinstallazione toglie; vuota, le pagine
// dicono quella solita, ~/.local/state/ticchetto.
ParolePiattaforma ParoleLinux(std::string_view eseguibile, std::string_view cartellaStato);

// Le parole di Linux per il programma installato dal pacchetto Debian: il servizio è l'unità del
// pacchetto, abilitata dall'utente; la disinstallazione la disabilita per l'utente e lascia il
// file `eseguibile`, che toglie il gestore dei pacchetti.
ParolePiattaforma ParoleLinuxDelPacchetto(std::string_view eseguibile,
                                          std::string_view cartellaStato);

// I titoli del semaforo della pagina di stato, col pittogramma davanti, per ogni stato che non
// è "ok"; il suggerimento dell'icona nella barra li riprende senza pittogramma.
inline constexpr std::string_view TitoloSenzaCredenziali =
    "\u26A0\uFE0F Non trovo Claude Code su questo PC";
inline constexpr std::string_view TitoloAvvio = "\u23F3 Sto partendo\u2026";
inline constexpr std::string_view TitoloChiaveScaduta = "\u26A0\uFE0F Chiave di Claude scaduta";
inline constexpr std::string_view TitoloTroppeRichieste =
    "\u23F8\uFE0F Blocco temporaneo di Anthropic";
inline constexpr std::string_view TitoloErrore = "\u26A0\uFE0F Non riesco a leggere i dati";

// Le tre pagine fisse composte con quelle parole.
struct PagineFisse {
  std::string stato;
  std::string conferma;
  std::string riuscita;
};
PagineFisse ComponiPagine(const ParolePiattaforma& parole);

// Le tre pagine composte con ParoleWindows.
// La pagina di stato di "/": il suo script legge "/uso.json" e "/diagnostica", e a parte
// "/limiti.json" e "/storico.json" per le schede dei limiti coi loro grafici, all'apertura e
// ogni 30 secondi. È più lunga dei 2048 byte del buffer del server.
extern const std::string_view PaginaStato;

// La pagina di conferma della disinstallazione, con il modulo che manda POST "/disinstalla".
extern const std::string_view PaginaConferma;

// La pagina minima mostrata quando la disinstallazione è riuscita.
extern const std::string_view PaginaRiuscita;

// La pagina minima di fallimento; `testoProtetto` è il testo dell'errore già passato per
// ProteggiHTML e finisce così com'è nel paragrafo.
std::string PaginaFallimento(std::string_view testoProtetto);

}  // namespace nucleo
