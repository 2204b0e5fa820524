// The buses of the wake guards: connected once a process, on a worker thread,
// and logind's sleep signal, handed to the window's thread.
#pragma once

#include <QObject>

namespace sys::detail {

class WakeBus : public QObject
{
    Q_OBJECT
public:
    static WakeBus *Instance();
    // Connects the system and session buses on a worker thread, the first
    // time it is asked; `opened` follows on this object's thread. Once open,
    // asks nothing and sends nothing.
    void Open();
    bool IsOpen() const { return m_state == State::Open; }

signals:
    void opened();
    void sleeping(bool goingToSleep);

private slots:
    void prepareForSleep(bool goingToSleep);

private:
    enum class State { Closed, Opening, Open };
    WakeBus() = default;
    State m_state = State::Closed;
};

} // namespace sys::detail
