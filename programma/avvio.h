// L'avvio del programma e la sua faccia sul desktop: una copia sola per sessione (o per utente),
// il browser sulla pagina di stato a ogni partenza, su Windows la barra col menu di tre voci, su
// Linux un servizio senza finestre che scrive una riga per giro sull'errore standard e finisce
// con SIGTERM o SIGINT.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace programma {

// La pagina di stato e quella di disinstallazione, sul PC stesso.
std::string IndirizzoPaginaStato();
std::string IndirizzoDisinstalla();

// Ogni quanto si riprova la porta quando non si lega.
inline constexpr std::chrono::seconds PausaPorta{2};
// Mentre la porta non è ancora nostra: il suggerimento dell'icona, e su Linux la riga di registro.
std::string SuggerimentoPortaOccupata();

// Dove il ciclo chiede l'uso: l'URL dell'endpoint e il file PEM delle sole autorità di cui
// fidarsi. L'autorità c'è solo nell'eseguibile Linux delle prove da fuori; vuota, e sempre su
// Windows, vale l'archivio di sistema.
struct EndpointUso {
  std::string url;
  std::string autorita;
};

#ifdef _WIN32

// Il mutex con nome che tiene una copia sola per sessione dell'utente.
inline constexpr wchar_t NomeMutexUnaCopia[] = L"Local\\Ticchetto-una-copia";
// Il suggerimento dell'icona quando si serve.
inline constexpr std::string_view SuggerimentoBarra = "Ticchetto";

// Il resto della riga di "cmd" che apre `url` col programma predefinito: /c start "" url.
// Il titolo vuoto fra virgolette è il primo argomento di start; l'URL non ha blank né virgolette.
std::string RigaBrowser(std::string_view url);

#else

// Vero in una sessione grafica: DISPLAY o WAYLAND_DISPLAY impostata e non vuota. Un servizio
// di systemd senza sessione non ne ha.
bool SessioneGrafica(std::string_view display, std::string_view waylandDisplay);

// Scrive `riga` e un a capo sull'errore standard con una scrittura sola, così le righe di più
// thread non si mescolano; per un servizio di systemd le tiene il journal dell'utente.
void scriviRegistro(std::string_view riga);

#endif

// Apre `url` nel browser predefinito senza aspettarlo (su Windows con un cmd nascosto, su Linux
// con xdg-open e solo in una sessione grafica); ogni fallimento è ignorato.
void apriBrowser(std::string_view url);

// Il programma intero. Torna solo se un'altra copia gira già (dopo aver aperto la sua pagina di
// stato) o, su Windows, quando la barra ha finito; su Linux finisce il processo al primo
// SIGTERM, SIGINT o SIGHUP. Se la porta non si lega il programma gira lo stesso, riprova ogni
// PausaPorta e lo dice (nel suggerimento dell'icona, o nel registro).
int avvia(const EndpointUso& endpoint);

}  // namespace programma
