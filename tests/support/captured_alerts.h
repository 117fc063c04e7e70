// Test helper: while one lives, alerts are recorded as "title: text" instead of shown, and the
// headless flag may be changed freely; the previous sink and flag come back when it ends.
#pragma once
#include "support/startup.h"
#include <string>
#include <vector>

struct captured_alerts {
    static inline std::vector<std::string> lines;
    static void record(const char* title, const char* text) { lines.push_back(std::string(title) + ": " + text); }

    captured_alerts() {
        lines.clear();
        alert_sink = record;
    }
    ~captured_alerts() {
        alert_sink = saved_sink;
        headless = saved_headless;
    }
    captured_alerts(const captured_alerts&) = delete;
    captured_alerts& operator=(const captured_alerts&) = delete;

  private:
    void (*saved_sink)(const char*, const char*) = alert_sink;
    int saved_headless = headless;
};
