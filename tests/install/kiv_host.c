/* A host program in C, built against the installed library with pkg-config:
   starts the library on a configuration file, opens the port the settings
   name and blank-checks the part. Its exit status is the library's result. */
#include <stdint.h>
#include <stdio.h>

#include <kiv_api.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: kiv_host CONFIG\n");
        return 2;
    }
    int result = KivStartApplication(argv[1]);
    if (result == 0) result = KivInitCom(0, 0, 0);
    if (result == 0) {
        uint16_t spaces = 0;
        KivGetMemorySpace(&spaces);
        result = KivDoAction(4, spaces, 0, 0, 0, 0, NULL);
    }
    if (result != 0) fprintf(stderr, "kiv_host: result %d: %s\n", result, KivGetLastMessage());
    KivEndApplication();
    return result;
}
