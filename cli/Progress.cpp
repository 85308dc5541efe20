/*
 * Draws one status line on standard error, rewritten in place with a carriage return and the
 * erase-to-end-of-line sequence ESC[K. Update (a percentage) and UpdateBytes (bytes, for an
 * unknown total) call Draw at most once per 100 ms after the first drawing. Clear wipes the line,
 * and Finish ends it with a summary or a bare line break. When the line is disabled, these four
 * return at once.
 */
#include "cli/Progress.h"

#include <cstdio>
#include <unistd.h>

ProgressLine::ProgressLine(bool enabled, std::string verb, int64_t totalBytes)
    : enabled_(enabled && isatty(STDERR_FILENO) == 1), verb_(std::move(verb)), total_(totalBytes),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

// Divides by 1024 up to TiB: 1536 gives "1.5 KiB", 500 gives "500 B", and larger values stay in
// TiB.
std::string ProgressLine::HumanBytes(double bytes) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (bytes >= 1024 && u < 4) {
        bytes /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return buf;
}

void ProgressLine::Update(double percent) {
    if (!enabled_) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    lastPercent_ = percent;
    const auto now = std::chrono::steady_clock::now();
    // drawn_ is false before the first Draw and again after Clear, so the first update after
    // either is drawn at once.
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    Draw(percent);
}

void ProgressLine::UpdateBytes(int64_t done) {
    if (!enabled_) return;
    doneBytes_ = done;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    Draw(0);
}

void ProgressLine::Clear() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
    drawn_ = false;
}

void ProgressLine::Draw(double percent) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (total_ < 0) {
        const double bytes = static_cast<double>(doneBytes_);
        std::fprintf(stderr, "\r%s  %s  %s/s\x1b[K", verb_.c_str(), HumanBytes(bytes).c_str(),
                     HumanBytes(seconds > 0 ? bytes / seconds : 0).c_str());
        std::fflush(stderr);
        drawn_ = true;
        return;
    }
    // Bytes done are derived from the percentage. With a total of 1,000,000 at 25% after 5 s, done
    // is 250,000, the rate 50,000/s, and the time left (1,000,000 - 250,000) / 50,000 = 15 s,
    // shown as "00:15". Minutes do not wrap into hours, so 3,700 s shows as "61:40".
    const double done = static_cast<double>(total_) * percent / 100.0;
    const double rate = seconds > 0 ? done / seconds : 0;
    char left[32] = "--:--";
    // A total of zero, or no progress yet, leaves the time left as "--:--".
    if (rate > 0 && total_ > 0) {
        const long remain = static_cast<long>((static_cast<double>(total_) - done) / rate + 0.5);
        std::snprintf(left, sizeof left, "%02ld:%02ld", remain / 60, remain % 60);
    }
    std::fprintf(stderr, "\r%s %5.1f%%  %s / %s  %s/s  %s left\x1b[K", verb_.c_str(), percent, HumanBytes(done).c_str(),
                 HumanBytes(static_cast<double>(total_)).c_str(), HumanBytes(rate).c_str(), left);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::Finish(bool done) {
    if (!enabled_) return;
    if (done) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "\r%s done: %s in %.1f s\x1b[K\n", verb_.c_str(),
                     HumanBytes(static_cast<double>(total_ < 0 ? doneBytes_ : total_)).c_str(), seconds);
    } else if (drawn_) {
        std::fprintf(stderr, "\n");
    }
    std::fflush(stderr);
}
