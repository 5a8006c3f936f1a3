/*
 * Holds a transfer near a byte rate by pausing and resuming its socket. The meter only keeps the
 * numbers: countBlock's result says when to pause, and the timer set up here drives tick, whose
 * result resumes the socket.
 */
#include "ftp/ftp_bandwidth.h"

#include <QTimer>

#include "ftp/ftp_client.h"

namespace ftp {

void TBandwidthMeter::start(std::int32_t limit, std::int32_t samplingMs) {
    Count = 0;
    // Widened before multiplying: 2000000 bytes per second over 2000 ms passes through 4000000000,
    // too much for 32 bits, to give 4000000.
    Allowance = std::int64_t{limit} * samplingMs / 1000;
    Paused = false;
}

bool TBandwidthMeter::countBlock(int n, bool controlOn) {
    Count += n;
    if (!controlOn || Count <= Allowance || Paused) return false;
    Paused = true;
    return true;
}

bool TBandwidthMeter::tick() {
    if (!Paused) return false;
    Paused = false;
    // The excess carries over: 11460 counted against 10000 leaves 1460 for the next period.
    Count -= Allowance;
    return true;
}

// Runs when a data connection is established.
void TCustomFtpCli::StartBandwidthControl() {
    FBandwidth.Count = 0;
    if (!FOptions.contains(ftpBandwidthControl)) return;
    if (!FBandwidthTimer) {
        FBandwidthTimer = std::make_unique<QTimer>();
        QTimer* timer = FBandwidthTimer.get();
        QObject::connect(timer, &QTimer::timeout, timer, [this]() {
            // An exception must not escape into Qt's event loop.
            try {
                BandwidthTimerTick();
            } catch (const std::exception& e) {
                HandleBackgroundException(e);
            }
        });
    }
    FBandwidthTimer->stop();
    FBandwidthTimer->setInterval(FBandwidthSampling);
    FBandwidthTimer->start();
    FBandwidth.start(FBandwidthLimit, FBandwidthSampling);
}

void TCustomFtpCli::BandwidthTimerTick() {
    if (FBandwidth.tick()) FTransferSocket->Resume();
}

}  // namespace ftp
