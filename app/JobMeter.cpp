/*
 * Moves a job's bar through its steps. Step gives each step a span from where the bar stands to
 * its share of what is left. Update and UpdateFraction move the bar within that span and never let
 * it fall. Line tells the step with its figures and the time left.
 */
#include "app/JobMeter.h"

#include <algorithm>

#include "app/SizeText.h"

void TJobMeter::Step(const std::string& title, int64_t total, double weight, double weightAfter,
                     Clock::time_point now)
{
    title_ = title;
    total_ = std::max<int64_t>(total, 0);
    done_ = 0;
    from_ = permille_;
    const double share = weight + weightAfter > 0 ? weight / (weight + weightAfter) : 1.0;
    // For example, with from_ 400, weight 1 and weightAfter 3 the share is 0.25, so to_ is 400 +
    // 150 = 550; when both weights are zero the step takes all that is left.
    to_ = from_ + static_cast<int>((1000 - from_) * std::clamp(share, 0.0, 1.0));
    started_ = now;
    secondsLeft_ = -1;
}

void TJobMeter::Update(int64_t done, Clock::time_point now)
{
    done_ = std::clamp<int64_t>(done, 0, total_);
    if (total_ > 0) {
        const int at = from_ + static_cast<int>(static_cast<double>(to_ - from_) * static_cast<double>(done_) /
                                                static_cast<double>(total_));
        // Never back: a step that was weighed too light ends where it ends.
        permille_ = std::clamp(at, permille_, to_);
    }
    // A rate needs a little history; the first seconds are mostly start-up.
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    if (elapsed >= 2.0 && done_ > 0 && done_ < total_)
        secondsLeft_ = elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_);
    else if (done_ >= total_)
        secondsLeft_ = -1;
}

void TJobMeter::UpdateFraction(double fraction, Clock::time_point)
{
    const int at = from_ + static_cast<int>(static_cast<double>(to_ - from_) * std::clamp(fraction, 0.0, 1.0));
    permille_ = std::clamp(at, permille_, to_);
}

std::string TJobMeter::Line() const
{
    if (total_ <= 0 || done_ <= 0) return title_ + "\u2026";
    std::string line = title_ + ": " + FigureOf(done_, total_);
    if (secondsLeft_ >= 0) line += ", " + TimeLeft(secondsLeft_) + " left";
    return line;
}
