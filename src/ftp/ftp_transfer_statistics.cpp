/*
 * Builds the line shown when a transfer closes. TCustomFtpCli stamps the end tick and passes it
 * with its byte count and start tick to a plain text function, which works out the duration and
 * calls the rate function for long transfers only.
 */
#include "ftp/ftp_transfer_statistics.h"

#include "ftp/ftp_client.h"
#include "platform/event_loop.h"

namespace ftp {

namespace {
constexpr std::int64_t kMultiplyFirstUpTo = 32767;  // 1000 x count still fits in 32 bits
constexpr std::int32_t kMsPerSecond = 1000;
}  // namespace

// At 5000 ms, 32767 bytes give 32767000 / 5000 = 6553, while 32768 bytes give 6 * 1000 = 6000.
std::int32_t transferRate(std::int64_t byteCount, std::int32_t durationMs) {
    if (durationMs == 0) return 0;
    const std::int64_t rate = byteCount > kMultiplyFirstUpTo
                                  ? (byteCount / durationMs) * kMsPerSecond
                                  : (kMsPerSecond * byteCount) / durationMs;
    return static_cast<std::int32_t>(rate);
}

QString transferStatisticsText(std::int64_t byteCount, std::uint32_t startTick,
                               std::uint32_t endTick) {
    // Unsigned subtraction survives a tick wrap: 0xFFFFFF00 to 0x00000100 gives 512 ms.
    const auto duration = static_cast<std::int32_t>(endTick - startTick);
    QString text = QString::number(byteCount) + " bytes received/sent in ";
    if (duration < kStatisticsSecondsFrom)
        return text + QString::number(duration) + " milliseconds";
    text += QString::number(duration / kMsPerSecond) + " seconds";
    if (startTick != endTick)
        text += " (" + QString::number(transferRate(byteCount, duration)) + " Bytes/sec)";
    return text;
}

void TCustomFtpCli::ShowTransferStatistics() {
    FTransferEndTick = platform::tickCount();
    FireDisplay(QStringLiteral("! ") +
                transferStatisticsText(FByteCount, FTransferStartTick, FTransferEndTick));
}

}  // namespace ftp
