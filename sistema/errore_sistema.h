// Il testo che il sistema dà per un suo codice d'errore, come errore del programma: le cause che
// i passi falliti avvolgono ("prefisso: causa"). Il codice è quello della piattaforma: errno su
// POSIX, GetLastError (o il valore di ritorno delle API del registro) su Windows.
#pragma once

#include "nucleo/errore.h"

namespace sistema {

// Su POSIX il messaggio di strerror_r, mai strerror, che può scrivere in un buffer condiviso: si
// chiama da più thread (il server, il ciclo, l'avvio). Su Windows quello di FormatMessage, in
// UTF-8 e senza l'a capo finale. Se il sistema non ne ha uno, "errore di sistema N" (POSIX) o
// "errore di Windows N".
nucleo::Errore ErroreDiSistema(unsigned long codice);

}  // namespace sistema
