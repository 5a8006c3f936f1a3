#pragma once
// The optional trace logger a protocol component and its sockets write internal trace
// lines to. It never feeds OnDisplay: that is the user's view, this is the developer's.

#include <QString>
#include <functional>

namespace platform {

enum TLogOption {
    loDestEvent,
    loDestFile,
    loDestOutDebug,
    loAddStamp,
    loWsockErr,
    loWsockInfo,
    loWsockDump,
    loSslErr,
    loSslInfo,
    loSslDump,
    loProtSpecErr,
    loProtSpecInfo,
    loProtSpecDump
};

constexpr unsigned logBit(TLogOption o) {
    return 1u << o;
}

class TTraceLogger {
  public:
    unsigned LogOptions = logBit(loDestEvent);  // set of TLogOption bits

    // Receives every line written with an enabled option.
    std::function<void(TLogOption option, const QString& line)> OnDebugLog;

    bool enabled(TLogOption o) const { return (LogOptions & logBit(o)) != 0; }
    void log(TLogOption o, const QString& line) const {
        if (enabled(o) && OnDebugLog) OnDebugLog(o, line);
    }
};

}  // namespace platform
