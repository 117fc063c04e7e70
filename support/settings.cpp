// Settings with their built-in defaults.
#include "support/settings.h"

int ZX_RF = 1;
int ZX_CRT = 1;
int ZX_TURBOROM = 0;
int ZX_JOYSTICK = 3;
int ZX_RUNAHEAD = 0;
int ZX_MOUSE = 1;
int ZX_ULAPLUS = 1;
int ZX_GUNSTICK = 0;
// 100 is twice the target rate in Hz, so frames are paced to 50 Hz, and 0 would turn pacing off.
int ZX_FPSMUL = 100;
int ZX_AUTOLOCALE = 0;
int ZX_FASTTAPE = 1;
int ZX_ALTROMS = 0;
int ZX_EXACT = 0;

int ZX_DEBUG = 0;
int ZX_DEVTOOLS = 0;
int ZX_PLAYER = 0;
int ZX_BROWSER = 2;
int ZX_KLMODE = 0;
int ZX_KLMODE_PATCH_NEEDED = 0;
int ZX_FASTCPU = 0;
int ZX_AUTOPLAY = 0;
int ZX_AUTOSTOP = 0;

const char ZX_MIRROR_NVG_DEFAULT[] = "https://archive.org/download/mirror-ftp-nvg/Mirror_ftp_nvg.zip/";
const char ZX_MIRROR_PUB_DEFAULT[] =
    "https://archive.org/download/World_of_Spectrum_June_2017_Mirror/"
    "World%20of%20Spectrum%20June%202017%20Mirror.zip/World%20of%20Spectrum%20June%202017%20Mirror/";
const char ZX_MIRROR_ZXDB_DEFAULT[] = "https://spectrumcomputing.co.uk/";
// The mirrors start as copies of the constant default arrays, so a mirror changed by the user can
// still be told from its default when deciding what to persist.
std::string ZX_MIRROR_NVG = ZX_MIRROR_NVG_DEFAULT;
std::string ZX_MIRROR_PUB = ZX_MIRROR_PUB_DEFAULT;
std::string ZX_MIRROR_ZXDB = ZX_MIRROR_ZXDB_DEFAULT;
