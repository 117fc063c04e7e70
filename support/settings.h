// The user's options: plain integers named ZX_..., read wherever they matter.
#pragma once
#include <string>

// Persisted in the settings file (with ZX, the model, and ZX_AY, the AY core).
extern int ZX_RF;            // RF picture: ghosting, scan lines, line jitter
extern int ZX_CRT;           // CRT shader
extern int ZX_TURBOROM;      // ROM patched for fast .tap loading
extern int ZX_JOYSTICK;      // joystick mapping
extern int ZX_RUNAHEAD;      // run one frame ahead to cut input latency
extern int ZX_MOUSE;         // Kempston mouse
extern int ZX_ULAPLUS;       // ULAplus palette extension
extern int ZX_GUNSTICK;      // light gun
extern int ZX_FPSMUL;        // twice the target frame rate in Hz; 0 = no pacing
extern int ZX_AUTOLOCALE;    // translate game menus
extern int ZX_FASTTAPE;      // full speed while a tape loads
extern int ZX_ALTROMS;       // alternative ROM set
extern int ZX_EXACT;         // exact timing: contention, picture drawn to the beam

// Run-time switches.
extern int ZX_DEBUG;         // debugger overlay shown
extern int ZX_DEVTOOLS;      // developer mode
extern int ZX_PLAYER;        // player mode: the executable carries its own games
extern int ZX_BROWSER;       // game browser style
extern int ZX_KLMODE;        // 48 BASIC input mode: 0 keywords, 1 letters
extern int ZX_KLMODE_PATCH_NEEDED;
extern int ZX_FASTCPU;       // full throttle for the next loop pass
extern int ZX_AUTOPLAY;      // tape auto play
extern int ZX_AUTOSTOP;      // tape auto stop

// Download mirrors: the base addresses (each ending in "/") of the catalogue's file sources,
// chosen by the first element of a media path. Persisted only when changed from the default.
extern std::string ZX_MIRROR_NVG;    // "/nvg/...": the ftp.nvg archive as one ZIP served by member
extern std::string ZX_MIRROR_PUB;    // "/pub/...": the World of Spectrum archive, the same way
extern std::string ZX_MIRROR_ZXDB;   // "/zxdb/...": the catalogue's own download site
extern const char ZX_MIRROR_NVG_DEFAULT[], ZX_MIRROR_PUB_DEFAULT[], ZX_MIRROR_ZXDB_DEFAULT[];
