// L'ingresso del programma Linux: un servizio senza finestre, nessun argomento. L'endpoint
// d'uso è quello della build; l'eseguibile delle prove da fuori si compila con l'endpoint finto e
// con la sua autorità di prova (TICCHETTO_AUTORITA_ENDPOINT), il programma vero mai.
#include <unistd.h>

#include "programma/avvio.h"

#ifndef TICCHETTO_AUTORITA_ENDPOINT
#define TICCHETTO_AUTORITA_ENDPOINT ""
#endif

int main() {
  const int stato = programma::avvia({TICCHETTO_URL_ENDPOINT, TICCHETTO_AUTORITA_ENDPOINT});
  // Si esce senza distruggere nulla: gli altri thread possono ancora girare.
  _exit(stato);
}
