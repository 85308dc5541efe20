#pragma once
// Runs a piece of work on the GUI thread for a worker thread and waits for
// its answer: how a job's questions reach the window. Once shut down (the
// window goes), every waiting and every later call gets its fallback at
// once, so a job never waits for a window that is gone.
#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TGuiCall : public QObject {
public:
    // Made on the GUI thread.
    TGuiCall() = default;
    ~TGuiCall() override { Shutdown(); }

    // fn's answer, or fallback when the call is shut down before fn runs.
    // fn owns what it uses: a caller released early has left already.
    template <typename T>
    T Run(std::function<T()> fn, T fallback)
    {
        if (QThread::currentThread() == thread()) return fn();
        struct State {
            bool done = false;
            T result;
        };
        auto state = std::make_shared<State>(State{false, fallback});
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (shut_) return fallback;
        }
        QMetaObject::invokeMethod(
            this,
            [this, state, fn = std::move(fn)] {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (shut_) return;
                }
                T result = fn();
                std::lock_guard<std::mutex> lock(mutex_);
                state->result = std::move(result);
                state->done = true;
                ready_.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return state->done || shut_; });
        return state->done ? state->result : fallback;
    }

    // Releases every waiting caller with its fallback; later calls get theirs at once.
    void Shutdown()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shut_ = true;
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool shut_ = false;
};
