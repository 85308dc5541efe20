#pragma once
// One progress line on standard error, redrawn at most ten times a second:
// percentage, bytes done and total, throughput and time left; a final line
// with the total time. Silent when standard error is not a terminal.
#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
public:
    ProgressLine(bool enabled, std::string verb, int64_t totalBytes);
    // totalBytes < 0: unknown (a pipe); the line then shows the bytes done
    // and the rate, given through UpdateBytes.
    // percent 0..100 of the whole operation.
    void Update(double percent);
    void UpdateBytes(int64_t done);
    // The total once known, for the final summary.
    void SetTotal(int64_t totalBytes) { total_ = totalBytes; }
    // Wipes the line, so that other output can take its place; the next
    // update draws it again.
    void Clear();
    // Ends the line: the final summary (when done) or just a line break.
    void Finish(bool done);

    static std::string HumanBytes(double bytes);

private:
    void Draw(double percent);
    bool enabled_;
    std::string verb_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
    double lastPercent_ = 0;
    int64_t doneBytes_ = 0;
};
