// SDL2 + OpenGL 3.3 host backend: the window, its post-shader presentation and the host's input events.
// Key and button state is sampled per poll; one that goes down and up within a poll stays held until
// the next, so short taps and clicks still reach per-frame readers.
#include <epoxy/gl.h>
#include <SDL.h>
#include "kits/host/host.h"
#include "support/dialogs.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

static SDL_Window* sdl_window;
static SDL_GLContext sdl_context;
static GLuint sdl_layer_textures[host_max_layers];  // layer 0 is also the canvas of `present`
static GLuint sdl_composed_texture;            // the layers blended together
static GLuint sdl_compose_framebuffer;         // renders into sdl_composed_texture
static GLuint sdl_image;                       // what the post shader reads: a layer or the composition
static GLuint sdl_vertex_array;                // empty: the quad comes from gl_VertexID
static GLuint sdl_program;                     // wrapper + current fxShader
// Blending programs, one per layer count and set of shifted layers (see sdl_compose_source), built
// when first needed; each with the location of its offsets.
static GLuint sdl_compose_programs[host_max_layers][1 << host_max_layers];
static GLint sdl_compose_offset_locations[host_max_layers][1 << host_max_layers];
static bool sdl_compose_tried[host_max_layers][1 << host_max_layers];
static GLint sdl_parameters_location;
static int sdl_width, sdl_height;              // canvas size in pixels
static int sdl_refresh_hz;                     // display refresh rate at open
static const uint32_t* sdl_uploaded_pixels[host_max_layers];  // what each layer texture holds
static uint32_t sdl_uploaded_generation[host_max_layers];
static int sdl_composed_count;                 // layers in sdl_composed_texture, 0 when out of date
static int sdl_composed_offset[host_max_layers][2];  // where they were
static float sdl_parameters[4] = {0, 0, 0, 1};
static float sdl_clear[4] = {0, 0, 0, 1};
static int sdl_close_requested;
static char sdl_title_text[128];
static uint64_t sdl_last_counter;              // performance counter at the previous `elapsed`
static uint64_t sdl_last_pump;                 // performance counter when the window system's events were last fetched

static uint8_t sdl_held[HK_COUNT];             // held at the last poll
static uint8_t sdl_before[HK_COUNT];           // held at the poll before
static uint8_t sdl_went_down[HK_COUNT];        // went down during the current poll
static uint8_t sdl_release_late[HK_COUNT];     // released in the poll it went down: release at the next
static std::deque<int> sdl_chars;              // typed characters, oldest first
static std::deque<std::string> sdl_drops;      // dropped paths, oldest first
static int sdl_mouse_x, sdl_mouse_y, sdl_wheel_steps;  // canvas position, wheel steps of the last poll
static int sdl_mouse_buttons;                  // HOST_LEFT | HOST_RIGHT | HOST_MIDDLE held at the last poll
static int sdl_buttons_went_down;              // pressed during the current poll
static int sdl_buttons_release_late;           // released in the poll they went down: release at the next
static int sdl_shape = HOST_ARROW;
static SDL_Cursor* sdl_cursors[HOST_CROSSHAIR + 1];

static const char sdl_vertex_source[] = R"(#version 330 core
out vec2 fx_uv;
void main() {
  vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  fx_uv = corner;
  gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
}
)";

static const char sdl_fragment_head[] = R"(#version 330 core
uniform sampler2D image;
uniform vec4 parameters;
in vec2 fx_uv;
out vec4 fx_output;
#line 1
)";

static const char sdl_fragment_tail[] = R"(
void main() {
  vec4 color = vec4(0.0, 0.0, 0.0, 1.0);
  fxShader(color, fx_uv);
  fx_output = vec4(color.rgb, 1.0);
}
)";

// Blends the layers in whole bytes, rounding down as the CPU's blend does, so the picture does not
// depend on the GPU's blending precision. Row r of the output is row r of every layer.
static const char sdl_compose_head[] = R"(#version 330 core
uniform sampler2D layer0;
uniform sampler2D layer1;
uniform sampler2D layer2;
uniform sampler2D layer3;
uniform ivec2 offset[4];
out vec4 composed;
vec4 bytes(vec4 texel) {
  return floor(texel * 255.0 + 0.5);
}
vec4 shifted_bytes(sampler2D layer, ivec2 p) {
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, textureSize(layer, 0)))) return vec4(0.0);
  return bytes(texelFetch(layer, p, 0));
}
vec4 over(vec4 under, vec4 top) {
  float a = top.a;
  return vec4(floor((top.rgb * a + under.rgb * (255.0 - a) + 0.5) / 255.0), max(under.a, a));
}
)";

// The blending program's main for `count` layers. Software OpenGL runs it for every canvas pixel of
// every frame, so it does only what these layers need: a layer whose bit is set in `shifted` is moved
// by its offset and transparent outside its own area; the others are read at the pixel itself.
static std::string sdl_compose_source(int count, int shifted) {
  std::string source = "void main() {\n  ivec2 p = ivec2(gl_FragCoord.xy);\n";
  for (int i = 0; i < count; i++) {
    const std::string n = std::to_string(i);
    const std::string read =
      shifted >> i & 1 ? "shifted_bytes(layer" + n + ", p - offset[" + n + "])" : "bytes(texelFetch(layer" + n + ", p, 0))";
    source += i ? "  c = over(c, " + read + ");\n" : "  vec4 c = " + read + ";\n";
  }
  return source + "  composed = c / 255.0;\n}\n";
}

// Keys whose code is not their unshifted ASCII character, and the printable keys again by position for
// layouts whose characters are not ASCII.
struct sdl_key_entry {
  SDL_Scancode scancode;
  int key;
};

static constexpr sdl_key_entry sdl_key_table[] = {
  {SDL_SCANCODE_F1, HK_F1}, {SDL_SCANCODE_F2, HK_F2}, {SDL_SCANCODE_F3, HK_F3}, {SDL_SCANCODE_F4, HK_F4},
  {SDL_SCANCODE_F5, HK_F5}, {SDL_SCANCODE_F6, HK_F6}, {SDL_SCANCODE_F7, HK_F7}, {SDL_SCANCODE_F8, HK_F8},
  {SDL_SCANCODE_F9, HK_F9}, {SDL_SCANCODE_F10, HK_F10}, {SDL_SCANCODE_F11, HK_F11}, {SDL_SCANCODE_F12, HK_F12},
  {SDL_SCANCODE_UP, HK_UP}, {SDL_SCANCODE_DOWN, HK_DOWN}, {SDL_SCANCODE_LEFT, HK_LEFT}, {SDL_SCANCODE_RIGHT, HK_RIGHT},
  {SDL_SCANCODE_INSERT, HK_INSERT}, {SDL_SCANCODE_DELETE, HK_DELETE}, {SDL_SCANCODE_HOME, HK_HOME},
  {SDL_SCANCODE_END, HK_END}, {SDL_SCANCODE_PAGEUP, HK_PAGEUP}, {SDL_SCANCODE_PAGEDOWN, HK_PAGEDOWN},
  {SDL_SCANCODE_PRINTSCREEN, HK_PRINTSCREEN}, {SDL_SCANCODE_SCROLLLOCK, HK_SCROLLLOCK}, {SDL_SCANCODE_PAUSE, HK_PAUSE},
  {SDL_SCANCODE_CAPSLOCK, HK_CAPSLOCK}, {SDL_SCANCODE_NUMLOCKCLEAR, HK_NUMLOCK}, {SDL_SCANCODE_APPLICATION, HK_MENU},
  {SDL_SCANCODE_LSHIFT, HK_LSHIFT}, {SDL_SCANCODE_RSHIFT, HK_RSHIFT},
  {SDL_SCANCODE_LCTRL, HK_LCONTROL}, {SDL_SCANCODE_RCTRL, HK_RCONTROL},
  {SDL_SCANCODE_LALT, HK_LALT}, {SDL_SCANCODE_RALT, HK_RALT},
  {SDL_SCANCODE_LGUI, HK_LSUPER}, {SDL_SCANCODE_RGUI, HK_RSUPER},
  {SDL_SCANCODE_KP_0, HK_KP0}, {SDL_SCANCODE_KP_1, HK_KP1}, {SDL_SCANCODE_KP_2, HK_KP2}, {SDL_SCANCODE_KP_3, HK_KP3},
  {SDL_SCANCODE_KP_4, HK_KP4}, {SDL_SCANCODE_KP_5, HK_KP5}, {SDL_SCANCODE_KP_6, HK_KP6}, {SDL_SCANCODE_KP_7, HK_KP7},
  {SDL_SCANCODE_KP_8, HK_KP8}, {SDL_SCANCODE_KP_9, HK_KP9}, {SDL_SCANCODE_KP_PERIOD, HK_KP_DOT},
  {SDL_SCANCODE_KP_ENTER, HK_KP_ENTER}, {SDL_SCANCODE_KP_PLUS, HK_KP_PLUS}, {SDL_SCANCODE_KP_MINUS, HK_KP_MINUS},
  {SDL_SCANCODE_KP_MULTIPLY, HK_KP_MULTIPLY}, {SDL_SCANCODE_KP_DIVIDE, HK_KP_DIVIDE},
  {SDL_SCANCODE_RETURN, HK_ENTER}, {SDL_SCANCODE_ESCAPE, HK_ESCAPE}, {SDL_SCANCODE_BACKSPACE, HK_BACKSPACE},
  {SDL_SCANCODE_TAB, HK_TAB}, {SDL_SCANCODE_SPACE, HK_SPACE},
  {SDL_SCANCODE_1, '1'}, {SDL_SCANCODE_2, '2'}, {SDL_SCANCODE_3, '3'}, {SDL_SCANCODE_4, '4'}, {SDL_SCANCODE_5, '5'},
  {SDL_SCANCODE_6, '6'}, {SDL_SCANCODE_7, '7'}, {SDL_SCANCODE_8, '8'}, {SDL_SCANCODE_9, '9'}, {SDL_SCANCODE_0, '0'},
  {SDL_SCANCODE_APOSTROPHE, '\''}, {SDL_SCANCODE_COMMA, ','}, {SDL_SCANCODE_MINUS, '-'}, {SDL_SCANCODE_PERIOD, '.'},
  {SDL_SCANCODE_SLASH, '/'}, {SDL_SCANCODE_SEMICOLON, ';'}, {SDL_SCANCODE_EQUALS, '='}, {SDL_SCANCODE_LEFTBRACKET, '['},
  {SDL_SCANCODE_BACKSLASH, '\\'}, {SDL_SCANCODE_RIGHTBRACKET, ']'}, {SDL_SCANCODE_GRAVE, '`'},
};

// The character a key shows in the user's layout when it is ASCII, otherwise the key's position.
static int sdl_key_code(const SDL_Keysym& keysym) {
  SDL_Keycode sym = keysym.sym;
  if (sym >= 'a' && sym <= 'z') return sym - 'a' + 'A';
  if (sym >= '0' && sym <= '9') return sym;
  if (sym > ' ' && sym < 127 && strchr("',-./;=[\\]`", sym)) return sym;
  SDL_Scancode position = keysym.scancode;
  if (position >= SDL_SCANCODE_A && position <= SDL_SCANCODE_Z) return 'A' + position - SDL_SCANCODE_A;
  for (const sdl_key_entry& entry : sdl_key_table)
    if (entry.scancode == position) return entry.key;
  return 0;
}

static void sdl_push_char(int character) {
  if (sdl_chars.size() < 64) sdl_chars.push_back(character);
}

// Queues the code points of one UTF-8 text event; malformed bytes are skipped.
static void sdl_push_text(const char* text) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(text);
  while (*at) {
    int length = *at < 0x80 ? 1 : (*at & 0xE0) == 0xC0 ? 2 : (*at & 0xF0) == 0xE0 ? 3 : (*at & 0xF8) == 0xF0 ? 4 : 0;
    if (!length) { at++; continue; }
    int code = length == 1 ? *at : *at & (0x7F >> length);
    int i = 1;
    for (; i < length && (at[i] & 0xC0) == 0x80; i++) code = code << 6 | (at[i] & 0x3F);
    if (i == length) sdl_push_char(code);
    at += i;
  }
}

static void sdl_fit(int area_width, int area_height, int* x, int* y, int* width, int* height) {
  float scale = std::min(area_width / float(sdl_width), area_height / float(sdl_height));
  *width = int(sdl_width * scale + 0.5f);
  *height = int(sdl_height * scale + 0.5f);
  *x = (area_width - *width) / 2;
  *y = (area_height - *height) / 2;
}

static GLuint sdl_compile(GLenum type, const char* const* parts, int count) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, count, parts, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char log[2048] = "";
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  fprintf(stderr, "shader compile error : %s\n", log);
  glDeleteShader(shader);
  return 0;
}

// A program of the quad's vertex shader and the given fragment source parts; 0 when it fails.
static GLuint sdl_link(const char* const* fragment_parts, int count) {
  const char* vertex_parts[] = {sdl_vertex_source};
  GLuint vertex = sdl_compile(GL_VERTEX_SHADER, vertex_parts, 1);
  GLuint fragment = sdl_compile(GL_FRAGMENT_SHADER, fragment_parts, count);
  GLuint program = 0;
  if (vertex && fragment) {
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[2048] = "";
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      fprintf(stderr, "shader link error : %s\n", log);
      glDeleteProgram(program);
      program = 0;
    }
  }
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return program;
}

static int sdl_shader(const char* fx_source) {
  if (!sdl_context || !fx_source) return 0;
  const char* fragment_parts[] = {sdl_fragment_head, fx_source, sdl_fragment_tail};
  GLuint program = sdl_link(fragment_parts, 3);
  if (!program) return 0;
  if (sdl_program) glDeleteProgram(sdl_program);
  sdl_program = program;
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "image"), 0);
  sdl_parameters_location = glGetUniformLocation(program, "parameters");
  return 1;
}

// The blending program for `count` layers with the `shifted` ones moved, built on first use; 0 when it
// does not build here.
static GLuint sdl_compose_program(int count, int shifted) {
  GLuint& program = sdl_compose_programs[count - 1][shifted];
  if (program || sdl_compose_tried[count - 1][shifted]) return program;
  sdl_compose_tried[count - 1][shifted] = true;
  const std::string main_source = sdl_compose_source(count, shifted);
  const char* parts[] = {sdl_compose_head, main_source.c_str()};
  program = sdl_link(parts, 2);
  if (!program) return 0;
  glUseProgram(program);
  for (int i = 0; i < count; i++) glUniform1i(glGetUniformLocation(program, ("layer" + std::to_string(i)).c_str()), i);
  sdl_compose_offset_locations[count - 1][shifted] = glGetUniformLocation(program, "offset");
  return program;
}

static void sdl_close() {
  for (SDL_Cursor*& cursor : sdl_cursors) {
    if (cursor) SDL_FreeCursor(cursor);
    cursor = nullptr;
  }
  if (sdl_context) {
    glDeleteProgram(sdl_program);
    for (auto& programs : sdl_compose_programs)
      for (GLuint program : programs)
        if (program) glDeleteProgram(program);
    glDeleteTextures(host_max_layers, sdl_layer_textures);
    glDeleteTextures(1, &sdl_composed_texture);
    glDeleteFramebuffers(1, &sdl_compose_framebuffer);
    glDeleteVertexArrays(1, &sdl_vertex_array);
    SDL_GL_DeleteContext(sdl_context);
  }
  if (sdl_window) SDL_DestroyWindow(sdl_window);
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  memset(sdl_compose_programs, 0, sizeof sdl_compose_programs);
  memset(sdl_compose_tried, 0, sizeof sdl_compose_tried);
  sdl_program = sdl_vertex_array = sdl_composed_texture = sdl_compose_framebuffer = 0;
  sdl_image = 0;
  memset(sdl_layer_textures, 0, sizeof sdl_layer_textures);
  memset(sdl_uploaded_pixels, 0, sizeof sdl_uploaded_pixels);
  memset(sdl_composed_offset, 0, sizeof sdl_composed_offset);
  sdl_composed_count = 0;
  sdl_context = nullptr;
  sdl_window = nullptr;
  sdl_shape = HOST_ARROW;
}

static int sdl_fail(const char* what) {
  snprintf(host_error, sizeof host_error, "%s: %s", what, SDL_GetError());
  sdl_close();
  return 0;
}

static int sdl_open(int width, int height, int scale, const char* title) {
  if (sdl_window) sdl_close();
  if (width <= 0 || height <= 0 || scale <= 0) {
    snprintf(host_error, sizeof host_error, "bad window size %dx%d at scale %d", width, height, scale);
    return 0;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return sdl_fail("cannot open a window (no display?)");
  // Without a display SDL falls back to drivers that show nothing; use them only when asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* requested = SDL_getenv("SDL_VIDEODRIVER");
  if (driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy")) && !(requested && *requested)) {
    SDL_SetError("no display found (DISPLAY is %s)", SDL_getenv("DISPLAY") ? SDL_getenv("DISPLAY") : "not set");
    return sdl_fail("cannot open a window");
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  sdl_width = width;
  sdl_height = height;
  snprintf(sdl_title_text, sizeof sdl_title_text, "%s", title ? title : "");
  sdl_window = SDL_CreateWindow(sdl_title_text, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                                height * scale, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!sdl_window) return sdl_fail("cannot open a window");
  sdl_context = SDL_GL_CreateContext(sdl_window);
  if (!sdl_context) return sdl_fail("cannot get OpenGL 3.3");
  // The program paces itself to the emulated frame rate; waiting for the display's refresh would fight it.
  SDL_GL_SetSwapInterval(0);

  SDL_DisplayMode mode;
  sdl_refresh_hz = SDL_GetWindowDisplayMode(sdl_window, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;

  glGenVertexArrays(1, &sdl_vertex_array);
  glBindVertexArray(sdl_vertex_array);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glActiveTexture(GL_TEXTURE0);
  std::vector<uint32_t> black(size_t(width) * height, 0xFF000000u);
  glGenTextures(host_max_layers, sdl_layer_textures);
  glGenTextures(1, &sdl_composed_texture);
  for (int i = 0; i <= host_max_layers; i++) {
    glBindTexture(GL_TEXTURE_2D, i < host_max_layers ? sdl_layer_textures[i] : sdl_composed_texture);
    // Linear filtering serves shaders that sample between pixels; the default shader snaps to pixel centres.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, black.data());
  }
  sdl_image = sdl_layer_textures[0];
  glGenFramebuffers(1, &sdl_compose_framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, sdl_compose_framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sdl_composed_texture, 0);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The program with every part in use: where it builds, every other one does.
  if (!complete || !sdl_compose_program(host_max_layers, (1 << host_max_layers) - 1)) {
    snprintf(host_error, sizeof host_error, "the layer composition does not run on this OpenGL");
    sdl_close();
    return 0;
  }
  if (!sdl_shader(host_default_fx)) {
    snprintf(host_error, sizeof host_error, "the default post shader does not compile");
    sdl_close();
    return 0;
  }

  memset(sdl_held, 0, sizeof sdl_held);
  memset(sdl_before, 0, sizeof sdl_before);
  memset(sdl_release_late, 0, sizeof sdl_release_late);
  sdl_chars.clear();
  sdl_drops.clear();
  sdl_mouse_buttons = sdl_buttons_went_down = sdl_buttons_release_late = 0;
  sdl_close_requested = 0;
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  SDL_StartTextInput();
  sdl_last_counter = SDL_GetPerformanceCounter();
  sdl_last_pump = 0;
  return 1;
}

static int sdl_closed() {
  return sdl_close_requested;
}

static const char* sdl_title(const char* text) {
  if (text) {
    snprintf(sdl_title_text, sizeof sdl_title_text, "%s", text);
    if (sdl_window) SDL_SetWindowTitle(sdl_window, sdl_title_text);
  }
  return sdl_title_text;
}

// Draws the canvas texture into the back buffer: clear colour everywhere, the picture letterboxed.
static void sdl_draw() {
  int area_width, area_height, x, y, width, height;
  SDL_GL_GetDrawableSize(sdl_window, &area_width, &area_height);
  glViewport(0, 0, area_width, area_height);
  glClearColor(sdl_clear[0], sdl_clear[1], sdl_clear[2], sdl_clear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  sdl_fit(area_width, area_height, &x, &y, &width, &height);
  glViewport(x, y, width, height);
  glUseProgram(sdl_program);
  glUniform4fv(sdl_parameters_location, 1, sdl_parameters);
  glBindVertexArray(sdl_vertex_array);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, sdl_image);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

static void sdl_toggle_fullscreen() {
  int full = SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(sdl_window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

static void sdl_key_event(const SDL_KeyboardEvent& event) {
  int key = sdl_key_code(event.keysym);
  if (!key) return;
  if (event.type == SDL_KEYUP) {
    if (sdl_went_down[key]) sdl_release_late[key] = 1;
    else sdl_held[key] = 0;
    return;
  }
  if (key == HK_BACKSPACE || key == HK_TAB || key == HK_ENTER || key == HK_ESCAPE) sdl_push_char(key);
  if (event.repeat) return;
  sdl_held[key] = 1;
  sdl_went_down[key] = 1;
  sdl_release_late[key] = 0;
  if (key == HK_ENTER && (event.keysym.mod & KMOD_ALT)) sdl_toggle_fullscreen();
}

static int sdl_button_bit(int button) {
  if (button == SDL_BUTTON_LEFT) return HOST_LEFT;
  if (button == SDL_BUTTON_RIGHT) return HOST_RIGHT;
  return button == SDL_BUTTON_MIDDLE ? HOST_MIDDLE : 0;
}

static void sdl_button_event(const SDL_MouseButtonEvent& event) {
  int bit = sdl_button_bit(event.button);
  if (event.type == SDL_MOUSEBUTTONUP) {
    if (sdl_buttons_went_down & bit) sdl_buttons_release_late |= bit;
    else sdl_mouse_buttons &= ~bit;
    return;
  }
  sdl_mouse_buttons |= bit;
  sdl_buttons_went_down |= bit;
  sdl_buttons_release_late &= ~bit;
}

static void sdl_pointer_update() {
  int window_x, window_y, window_width, window_height, x, y, width, height;
  SDL_GetMouseState(&window_x, &window_y);
  SDL_GetWindowSize(sdl_window, &window_width, &window_height);
  sdl_fit(window_width, window_height, &x, &y, &width, &height);
  if (width <= 0 || height <= 0) return;
  sdl_mouse_x = std::clamp(int((window_x - x) * int64_t(sdl_width) / width), 0, sdl_width - 1);
  sdl_mouse_y = std::clamp(int((window_y - y) * int64_t(sdl_height) / height), 0, sdl_height - 1);
}

static void sdl_poll() {
  if (!sdl_window) return;
  memcpy(sdl_before, sdl_held, sizeof sdl_held);
  for (int key = 0; key < HK_COUNT; key++)
    if (sdl_release_late[key]) sdl_held[key] = sdl_release_late[key] = 0;
  memset(sdl_went_down, 0, sizeof sdl_went_down);
  sdl_mouse_buttons &= ~sdl_buttons_release_late;
  sdl_buttons_went_down = sdl_buttons_release_late = 0;
  sdl_wheel_steps = 0;
  // Fetching events is a round trip to the window system. A loop running thousands of passes a
  // second (fast mode) fetches them at most every 2 ms, still a small part of a frame.
  const uint64_t now = SDL_GetPerformanceCounter();
  if (now - sdl_last_pump >= SDL_GetPerformanceFrequency() / 500) {
    SDL_PumpEvents();
    sdl_last_pump = now;
  }
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    switch (event.type) {
    case SDL_QUIT:
      sdl_close_requested = 1;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) sdl_close_requested = 1;
      // Key releases while another window has the focus never arrive; forget the keys now.
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        memset(sdl_held, 0, sizeof sdl_held);
        memset(sdl_release_late, 0, sizeof sdl_release_late);
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      sdl_key_event(event.key);
      break;
    case SDL_TEXTINPUT:
      sdl_push_text(event.text.text);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      sdl_button_event(event.button);
      break;
    case SDL_MOUSEWHEEL:
      sdl_wheel_steps += event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      break;
    case SDL_DROPFILE:
      if (event.drop.file) sdl_drops.emplace_back(event.drop.file);
      SDL_free(event.drop.file);
      break;
    }
  }
  sdl_held[HK_SHIFT] = sdl_held[HK_LSHIFT] | sdl_held[HK_RSHIFT];
  sdl_held[HK_CONTROL] = sdl_held[HK_LCONTROL] | sdl_held[HK_RCONTROL];
  sdl_held[HK_ALT] = sdl_held[HK_LALT] | sdl_held[HK_RALT];
  sdl_pointer_update();
}

static void sdl_show() {
  sdl_draw();
  SDL_GL_SwapWindow(sdl_window);
  sdl_poll();
}

static void sdl_present(const uint32_t* canvas) {
  if (!sdl_window) return;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, sdl_layer_textures[0]);
  if (canvas) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sdl_width, sdl_height, GL_RGBA, GL_UNSIGNED_BYTE, canvas);
  sdl_uploaded_pixels[0] = nullptr;  // holds a canvas no layer knows
  sdl_composed_count = 0;
  sdl_image = sdl_layer_textures[0];
  sdl_show();
}

// Uploads the layers that changed, blends them into the composition texture when there is more than
// the picture and something changed, and shows the result.
static void sdl_present_layers(const host_layer* layers, int count) {
  if (!sdl_window) return;
  count = std::clamp(count, 1, host_max_layers);
  for (int i = 0; i < count; i++) {
    if (sdl_uploaded_pixels[i] == layers[i].pixels && sdl_uploaded_generation[i] == layers[i].generation) continue;
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, sdl_layer_textures[i]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sdl_width, sdl_height, GL_RGBA, GL_UNSIGNED_BYTE, layers[i].pixels);
    sdl_uploaded_pixels[i] = layers[i].pixels;
    sdl_uploaded_generation[i] = layers[i].generation;
    sdl_composed_count = 0;
  }
  for (int i = 0; i < count; i++) {
    if (sdl_composed_offset[i][0] == layers[i].x && sdl_composed_offset[i][1] == layers[i].y) continue;
    sdl_composed_offset[i][0] = layers[i].x;
    sdl_composed_offset[i][1] = layers[i].y;
    sdl_composed_count = 0;
  }
  if (count == 1 && !layers[0].x && !layers[0].y) {
    sdl_image = sdl_layer_textures[0];
  } else {
    int shifted = 0;
    for (int i = 0; i < count; i++) shifted |= (sdl_composed_offset[i][0] || sdl_composed_offset[i][1]) << i;
    const GLuint program = sdl_compose_program(count, shifted);
    if (sdl_composed_count != count && program) {
      for (int i = 0; i < count; i++) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, sdl_layer_textures[i]);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, sdl_compose_framebuffer);
      glViewport(0, 0, sdl_width, sdl_height);
      glUseProgram(program);
      glUniform2iv(sdl_compose_offset_locations[count - 1][shifted], host_max_layers, &sdl_composed_offset[0][0]);
      glBindVertexArray(sdl_vertex_array);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      sdl_composed_count = count;
    }
    sdl_image = program ? sdl_composed_texture : sdl_layer_textures[0];
  }
  sdl_show();
}

static int sdl_refresh_rate() {
  return sdl_window ? sdl_refresh_hz : 0;
}

static double sdl_elapsed() {
  uint64_t now = SDL_GetPerformanceCounter();
  double seconds = double(now - sdl_last_counter) / double(SDL_GetPerformanceFrequency());
  sdl_last_counter = now;
  return seconds;
}

static void sdl_shader_parameters(float p0, float p1, float p2, float p3) {
  sdl_parameters[0] = p0;
  sdl_parameters[1] = p1;
  sdl_parameters[2] = p2;
  sdl_parameters[3] = p3;
}

static void sdl_clear_colour(float r, float g, float b, float a) {
  sdl_clear[0] = r;
  sdl_clear[1] = g;
  sdl_clear[2] = b;
  sdl_clear[3] = a;
}

static int sdl_key_held(int key) {
  return key > 0 && key < HK_COUNT && sdl_held[key];
}

static int sdl_key_pressed(int key) {
  return key > 0 && key < HK_COUNT && sdl_held[key] && !sdl_before[key];
}

static void sdl_key_clear() {
  memset(sdl_held, 0, sizeof sdl_held);
  memset(sdl_before, 0, sizeof sdl_before);
  memset(sdl_release_late, 0, sizeof sdl_release_late);
}

static int sdl_read_char() {
  if (sdl_chars.empty()) return 0;
  int character = sdl_chars.front();
  sdl_chars.pop_front();
  return character;
}

static int sdl_pointer(int* x, int* y) {
  if (x) *x = sdl_mouse_x;
  if (y) *y = sdl_mouse_y;
  return sdl_mouse_buttons;
}

static int sdl_wheel() {
  return sdl_wheel_steps;
}

static int sdl_pointer_shape(int shape) {
  if (shape < HOST_HIDDEN || shape > HOST_CROSSHAIR || shape == sdl_shape || !sdl_window) return sdl_shape;
  static constexpr SDL_SystemCursor system_cursor[] = {
    SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_IBEAM,
    SDL_SYSTEM_CURSOR_CROSSHAIR,
  };
  if (shape != HOST_HIDDEN) {
    if (!sdl_cursors[shape]) sdl_cursors[shape] = SDL_CreateSystemCursor(system_cursor[shape]);
    if (sdl_cursors[shape]) SDL_SetCursor(sdl_cursors[shape]);
  }
  SDL_ShowCursor(shape == HOST_HIDDEN ? SDL_DISABLE : SDL_ENABLE);
  sdl_shape = shape;
  return sdl_shape;
}

static std::string sdl_drop() {
  if (sdl_drops.empty()) return {};
  std::string path = std::move(sdl_drops.front());
  sdl_drops.pop_front();
  return path;
}

static void sdl_message_box(const char* title, const char* text) {
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title ? title : "", text ? text : "", sdl_window) == 0) return;
  if (message_dialog(title, text)) return;
  host_null.message_box(title, text);
}

// Renders the last canvas again into the back buffer (its content after a swap is undefined) and reads it.
static int sdl_screenshot_window(const char* path) {
  if (!sdl_window) return 0;
  sdl_draw();
  int width, height;
  SDL_GL_GetDrawableSize(sdl_window, &width, &height);
  if (width <= 0 || height <= 0) return 0;
  std::vector<uint32_t> pixels(size_t(width) * height);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  for (int row = 0; row < height / 2; row++)
    std::swap_ranges(pixels.begin() + size_t(row) * width, pixels.begin() + size_t(row + 1) * width,
                     pixels.begin() + size_t(height - 1 - row) * width);
  return host_save_png(path, pixels.data(), width, height);
}

const host_backend host_sdl = {
  .name = "sdl",
  .open = sdl_open,
  .close = sdl_close,
  .closed = sdl_closed,
  .title = sdl_title,
  .present = sdl_present,
  .present_layers = sdl_present_layers,
  .refresh_rate = sdl_refresh_rate,
  .poll = sdl_poll,
  .elapsed = sdl_elapsed,
  .shader = sdl_shader,
  .shader_parameters = sdl_shader_parameters,
  .clear_colour = sdl_clear_colour,
  .key_held = sdl_key_held,
  .key_pressed = sdl_key_pressed,
  .key_clear = sdl_key_clear,
  .read_char = sdl_read_char,
  .pointer = sdl_pointer,
  .wheel = sdl_wheel,
  .pointer_shape = sdl_pointer_shape,
  .drop = sdl_drop,
  .message_box = sdl_message_box,
  .screenshot_window = sdl_screenshot_window,
};
