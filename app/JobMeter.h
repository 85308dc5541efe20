#pragma once
// How far a job of the window has come: the bar's share (0 to 1000, never
// falling back) and the status line with the step and its figures. A job is
// a row of steps, each weighed by the bytes it reads and writes. Free of Qt.
#include <chrono>
#include <cstdint>
#include <string>

class TJobMeter {
public:
    using Clock = std::chrono::steady_clock;

    // Begins a step that moves `total` bytes (0: no figures are shown)
    // titled like "Splitting movie.mp4". It takes the share of what is left
    // of the bar that `weight` has of `weight + weightAfter`, the weight of
    // the steps still to come after it.
    void Step(const std::string& title, int64_t total, double weight, double weightAfter, Clock::time_point now);
    // Bytes of the step done so far.
    void Update(int64_t done, Clock::time_point now);
    // The share of a step without figures that is done (0 to 1).
    void UpdateFraction(double fraction, Clock::time_point now);
    // The step's title alone, as in "Checking volumes…" (no figures yet).
    void Retitle(const std::string& title) { title_ = title; }

    int Permille() const { return permille_; }
    // "Splitting movie.mp4: 1.2 of 3.0 GiB, 45 s left"; the figures come once
    // bytes have moved, the time once the step has run long enough to tell.
    std::string Line() const;
    // The bar at its end.
    void Finish() { permille_ = to_ = 1000; }

private:
    std::string title_;
    int64_t total_ = 0;
    int64_t done_ = 0;
    int from_ = 0;
    int to_ = 1000;
    int permille_ = 0;
    Clock::time_point started_{};
    double secondsLeft_ = -1;
};
