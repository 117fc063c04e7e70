// Entry point of the windowed program.
#include "frontend/app.h"
#include "kits/host/host.h"

int main(int argc, char** argv) {
    init_argcv(argc, argv);
    return app_main(&host_sdl);
}
