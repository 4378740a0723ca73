// Per le prove: gtest scrive ogni record del nucleo come il suo JSON, e un confronto fallito dice
// quale campo differisce invece di una fila di byte. Prove.cmake fa includere questo file a ogni
// sorgente di ogni programma di prova, prima di tutto il resto: nessun confronto resta senza.
// Solo dichiarazioni, per non chiedere a chi lo include le cartelle del nucleo; le definizioni
// stanno nella libreria stampa_prova, che il programma non collega mai.
#pragma once

#include <iosfwd>

namespace nucleo {

class Errore;
struct Sessione;
struct Uso;
struct Diagnostica;
struct Finestra;
struct FinestraNominata;
struct LimiteDelModello;
struct UsoExtra;
struct Risposta;
struct EsitoChiedi;
struct Limite;
struct ExtraUso;
struct Limiti;
struct Punto;
struct IndirizzoIP;
struct URL;
struct Scheda;
struct EsitoGiro;
struct OraScomposta;
struct Avviso;
struct StatoFirewall;
struct Lettura;

// Trovate da gtest per ADL: stanno nel namespace dei record.
void PrintTo(const Errore& errore, std::ostream* os);
void PrintTo(const Sessione& sessione, std::ostream* os);
void PrintTo(const Uso& uso, std::ostream* os);
void PrintTo(const Diagnostica& diagnostica, std::ostream* os);
void PrintTo(const Finestra& finestra, std::ostream* os);
void PrintTo(const FinestraNominata& finestra, std::ostream* os);
void PrintTo(const LimiteDelModello& limite, std::ostream* os);
void PrintTo(const UsoExtra& extra, std::ostream* os);
void PrintTo(const Risposta& risposta, std::ostream* os);
void PrintTo(const EsitoChiedi& esito, std::ostream* os);
void PrintTo(const Limite& limite, std::ostream* os);
void PrintTo(const ExtraUso& extra, std::ostream* os);
void PrintTo(const Limiti& limiti, std::ostream* os);
void PrintTo(const Punto& punto, std::ostream* os);
void PrintTo(const IndirizzoIP& ip, std::ostream* os);
void PrintTo(const URL& url, std::ostream* os);
void PrintTo(const Scheda& scheda, std::ostream* os);
void PrintTo(const EsitoGiro& esito, std::ostream* os);
void PrintTo(const OraScomposta& ora, std::ostream* os);
void PrintTo(const Avviso& avviso, std::ostream* os);
void PrintTo(const StatoFirewall& stato, std::ostream* os);
void PrintTo(const Lettura& lettura, std::ostream* os);

}  // namespace nucleo
