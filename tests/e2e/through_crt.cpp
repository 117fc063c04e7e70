/*
 * Predicts the window's brightness through the built-in CRT shader, so tests can compare it with a
 * captured window. through_crt curves each sample position, bilinearly samples a weighted channel
 * sum and fades the edges. bar_distance draws the notification bar over a 192-grey picture through
 * the ui layer, runs that through through_crt and compares the bottom rows with the captured
 * brightness.
 */
#include "tests/e2e/through_crt.h"
#include "frontend/ui.h"
#include "support/startup.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>

std::vector<int> through_crt(const bitmap_t* picture) {
    auto channel_sum = [&](int x, int y) {
        const uint32_t c = picture->pix[std::clamp(y, 0, APP_H - 1) * APP_W + std::clamp(x, 0, APP_W - 1)];
        // Weights 3:6:1 match cells_shown, so a white pixel sums to 2550.
        return 3.0 * rgba_r(c) + 6.0 * rgba_g(c) + rgba_b(c);
    };
    std::vector<int> shown(APP_W * APP_H);
    for (int y = 0; y < APP_H; y++)
        for (int x = 0; x < APP_W; x++) {
            // Maps the window sample's centre, at twice the canvas size, into -1..1.
            double c[2] = {(2 * x + 1.5) / (2 * APP_W) * 2 - 1, (2 * y + 1.5) / (2 * APP_H) * 2 - 1};
            const double o[2] = {c[1] / 8.2, c[0] / 8.2};
            double edge = 1;
            for (int i = 0; i < 2; i++) {
                // Each coordinate is pushed outward by the square of the other's offset over 8.2,
                // then mapped back to 0..1.
                c[i] = (c[i] + c[i] * o[i] * o[i]) * 0.5 + 0.5;
                auto smooth = [](double a, double b, double v) {
                    const double t = std::clamp((v - a) / (b - a), 0.0, 1.0);
                    return t * t * (3 - 2 * t);
                };
                // Fades to zero over the outermost 1% on each side.
                edge *= smooth(0, 0.01, c[i]) * (1 - smooth(0.99, 1, c[i]));
            }
            // The half-pixel shift samples between pixel centres; channel_sum clamps neighbours
            // outside the canvas.
            const double sx = c[0] * APP_W - 0.5, sy = c[1] * APP_H - 0.5;
            const int left = int(std::floor(sx)), top = int(std::floor(sy));
            const double fx = sx - left, fy = sy - top;
            const double v = (channel_sum(left, top) * (1 - fx) + channel_sum(left + 1, top) * fx) * (1 - fy) +
                             (channel_sum(left, top + 1) * (1 - fx) + channel_sum(left + 1, top + 1) * fx) * fy;
            shown[y * APP_W + x] = int(v * edge);
        }
    return shown;
}

int bar_distance(const std::vector<int>& shown, const char* text) {
    // An empty capture, a failed window dump, reports -1.
    if (shown.empty()) return -1;
    bitmap_t* picture = bitmap_new(APP_W, APP_H);
    bitmap_t* bar = bitmap_new(APP_W, APP_H);
    bitmap_clear(picture, rgba(192, 192, 192));
    ui_layer = bar;
    ui_notify_hold(text, 60);
    for (int i = 0; i < 40; i++) {  // until fully slid up; each frame draws the bar afresh
        bitmap_clear(bar, 0);
        ui_notify_draw();
    }
    ui_layer = nullptr;
    bitmap_blend(picture, bar, 0, 0);
    const std::vector<int> expected = through_crt(picture);
    bitmap_free(picture);
    bitmap_free(bar);
    long difference = 0, count = 0;
    // Only the bar's rows, skipping 8 columns at each side and the last 4 rows.
    for (int y = 264; y < APP_H - 4; y++)
        for (int x = 8; x < APP_W - 8; x++, count++) difference += abs(shown[y * APP_W + x] - expected[y * APP_W + x]);
    return int(difference / count);
}
