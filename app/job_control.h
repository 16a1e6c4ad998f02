#pragma once
// What every long job of the program shares: the user's "cancel everything", and the count of jobs
// that wait in a nested event loop (sending, dialling, re-arming the line). A close asked for while
// such a job runs is deferred: the jobs are cancelled, and the close follows once the last one has
// returned.
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace ov::app {

// Handles events for `ms` milliseconds (those already waiting also when `ms` is 0): a job's pause
// that keeps the program responsive.
inline void PumpFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class TJobControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A job holds one of these while it runs.
    class RunningJob {
    public:
        explicit RunningJob(TJobControl& jobs) : jobs_(jobs) { ++jobs_.running_; }
        ~RunningJob() {
            if (--jobs_.running_ == 0 && jobs_.close_deferred_) {
                jobs_.close_deferred_ = false;
                emit jobs_.LastJobEnded();
            }
        }
        RunningJob(const RunningJob&) = delete;
        RunningJob& operator=(const RunningJob&) = delete;

    private:
        TJobControl& jobs_;
    };

    // The user cancelled in a progress window, or the program is closing.
    bool CancelAll() const { return cancel_all_; }
    void SetCancelAll(bool on) { cancel_all_ = on; }

    bool Running() const { return running_ > 0; }
    // A close waits for the running jobs: they are cancelled, and LastJobEnded follows.
    void DeferClose() {
        cancel_all_ = true;
        close_deferred_ = true;
    }
    bool CloseDeferred() const { return close_deferred_; }

signals:
    // The last running job has returned after a deferred close.
    void LastJobEnded();

private:
    bool cancel_all_ = false;
    int running_ = 0;
    bool close_deferred_ = false;
};

} // namespace ov::app
