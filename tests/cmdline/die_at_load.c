/* Preloaded into KivWinComLine by a test: ends the process while the shared
   objects are being initialised, long before main, as a crash there would. */
#include <unistd.h>

__attribute__((constructor)) static void DieAtLoad(void) { _exit(77); }
