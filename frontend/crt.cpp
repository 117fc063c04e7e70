// The CRT shader in use and its switching. A user's shader file is plain GLSL text defining
// fxShader; the window compiles it only when the CRT mode is next switched on.
#include "frontend/crt.h"
#include "data/crt_shader.h"
#include "frontend/ui.h"
#include "kits/host/host.h"
#include "support/startup.h"
#include "support/util.h"
#include <cstdio>
#include <cstring>
#include <string>

const char* shader = crt_shader;
static std::string user_shader;   // the text `shader` points to once a file replaced the built-in one
static std::string user_name;     // that file's name, for the report when it does not build

void crt(int flag) {
    if (!flag) {
        host->shader(host_default_fx);
        return;
    }
    if (host->shader(shader)) return;
    if (shader != crt_shader) {
        ui_notify_hold(va("Shader %s does not compile#the built-in CRT shader is used", user_name.c_str()), 5);
        shader = crt_shader;
        if (host->shader(shader)) return;
    }
    // Not even the built-in one builds on this OpenGL: the plain picture at least.
    ui_notify_hold("The CRT shader does not compile here", 5);
    host->shader(host_default_fx);
}

// The whole file when it is at most `limit` bytes long and readable, else false.
static bool read_limited(const char* path, long limit, std::string* text) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    text->resize(size_t(limit) + 1);
    const size_t got = fread(text->data(), 1, text->size(), f);
    const bool ok = !ferror(f) && got <= size_t(limit);
    fclose(f);
    text->resize(got);
    return ok;
}

int load_shader(const char* path) {
    std::string text;
    if (!path || !read_limited(path, shader_max_bytes, &text)) return 0;
    // A zero byte would end the text the window compiles: such a file is no shader source.
    if (memchr(text.data(), 0, text.size()) || text.find(" fxShader") == std::string::npos) return 0;
    user_shader = std::move(text);
    shader = user_shader.c_str();
    user_name = basename__linux__(path);
    return 1;
}
