#pragma once
// The sending side of a connection, apart from the system call that hands bytes to the
// kernel: the bytes Send could not hand over at once, the batching of data-sent events,
// and TCP_CORK while a handler streams small sends.
//
// At most one data-sent event is due at a time: sends that all went out before it is
// raised form one batch and are reported once. The deferral is a zero-interval timer
// kept running while an upload goes on rather than a posted event: a posted event costs
// an allocation and a wake-up of the event dispatcher (two system calls) per block, the
// running timer costs neither, and Qt never delivers a timer recursively, so a handler
// that pumps messages cannot nest data-sent events inside itself. The timer stops at the
// first turn with nothing due.

#include <QBasicTimer>
#include <QObject>
#include <cstddef>
#include <vector>

namespace platform {

class TSendQueue {
  public:
    // Data-sent events raised in one turn of the loop (see runDataSentTurn).
    static constexpr int kDataSentBurst = 8;

    // The timer's events go to `timerReceiver`, which hands them to runDataSentTurn.
    explicit TSendQueue(QObject* timerReceiver) : FTimerReceiver(timerReceiver) {}

    // The connection whose cork is set; -1 for none.
    void attach(int fd) { FFd = fd; }
    // The handle is gone: nothing queued, nothing due, no cork (no system call).
    void reset();

    // Queued bytes, oldest first. The storage is kept between sends, so the steady
    // state allocates nothing.
    bool empty() const { return FHead == FTail; }
    std::size_t size() const { return FTail - FHead; }
    const char* data() const { return FBuf.data() + FHead; }
    void append(const char* data, std::size_t len);
    void consume(std::size_t n) { FHead += n; }
    void clear() { FHead = FTail = 0; }

    // A Send went out whole: a data-sent event is due, later, from the timer.
    void noteSentWhole();
    // A data-sent event is due (from the timer, or to be raised by Resume).
    bool dataSentDue() const { return FDataSentDue; }
    // The queue has drained and is about to be reported: that report covers every
    // earlier whole send too, and what the kernel holds goes out.
    void noteDrained();

    // Before a Send: small sends of a handler that answers data-sent are corked, any
    // other Send goes out uncorked.
    void corkForSend(int len);
    void uncork() { setCorked(false); }

    bool isDataSentTimer(int timerId) const { return timerId == FDataSentTimer.timerId(); }

    // One turn of the data-sent timer. While data-sent is due and canReport() holds,
    // report() raises it, up to kDataSentBurst times: a handler that hands its next block
    // over whole is told again within the same turn, each call still after the previous
    // Send has returned and its bytes are with the kernel, and the other events of the
    // loop wait for at most that many blocks. This halves the cost of a block-per-event
    // upload. report() returns false when the socket is gone; nothing of it is touched
    // afterwards.
    template <class CanReport, class Report>
    void runDataSentTurn(CanReport canReport, Report report);

  private:
    void setCorked(bool on);

    QObject* FTimerReceiver;
    int FFd = -1;
    std::vector<char> FBuf;  // bytes [FHead, FTail) are queued
    std::size_t FHead = 0;
    std::size_t FTail = 0;
    bool FDataSentDue = false;      // a Send went out whole: data-sent is to be raised
    QBasicTimer FDataSentTimer;     // zero-interval while data-sent events are due
    bool FInDataSentBurst = false;  // a data-sent handler of the timer is running
    bool FCorked = false;           // TCP_CORK is on
};

template <class CanReport, class Report>
void TSendQueue::runDataSentTurn(CanReport canReport, Report report) {
    if (!FDataSentDue) {
        // The handler has stopped sending: what the kernel holds goes out now.
        FDataSentTimer.stop();
        setCorked(false);
        return;
    }
    for (int i = 0; i < kDataSentBurst && FDataSentDue; ++i) {
        FDataSentDue = false;
        // Paused: Resume reports it. Bytes queued since: the drain reports it.
        if (!canReport() || !empty()) return;
        FInDataSentBurst = true;
        if (!report()) return;
        FInDataSentBurst = false;
    }
    if (!FDataSentDue) setCorked(false);  // the last handler sent nothing
}

}  // namespace platform
